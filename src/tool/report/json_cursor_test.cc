#include "report/json_cursor.h"

#include <gtest/gtest.h>

namespace report {
namespace {

bool Valid(std::string_view text) {
  JsonCursor c(text);
  c.Skip();
  return c.AtCleanEnd();
}

TEST(JsonCursor, AcceptsJsonAndNothingElse) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {R"({"a": [1, -0, 2.5e-3, true, false, null, "x"], "b": {}})", true},
      {" [ ] ", true},
      {"\"\xE4\xBD\xA0\xF0\x9F\x98\x80\"", true},
      {R"("\ud83d\ude00 \u00e9 \/ \"")", true},
      {"", false},
      {"[1,]", false},
      {"{\"a\":1,}", false},
      {"{\"a\" 1}", false},
      {"[1] [2]", false},
      {"01", false},
      {"1.", false},
      {"-", false},
      {"tru", false},
      {"nul", false},
      {"\"tab\there\"", false},  // a raw control character
      {R"("\ud83d")", false},    // a lone high surrogate
      {R"("\ude00")", false},    // a lone low surrogate
      {R"("\x")", false},
      {"\"\xC0\xAF\"", false},          // an overlong form
      {"\"\xED\xA0\x80\"", false},      // a surrogate in UTF-8
      {"\"\xF4\x90\x80\x80\"", false},  // beyond U+10FFFF
      {"\"\xE4\xBD\"", false},          // cut short
      {"// comment\n{}", false},
      {std::string(JsonCursor::kMaxDepth, '[') + std::string(JsonCursor::kMaxDepth, ']'), true},
      {std::string(JsonCursor::kMaxDepth + 1, '[') + std::string(JsonCursor::kMaxDepth + 1, ']'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(Valid(c.text), c.valid) << c.text;
}

TEST(JsonCursor, TypedReadsTakeTheirTypeAndSkipTheRest) {
  JsonCursor c(R"({"s": "a\nb\u00e9", "i": 42, "f": 2.9, "big": 1e300, "b": true, "wrong": [1, {"x": "y"}],
                  "n": null})");
  std::optional<std::string> s, wrong;
  std::optional<int64_t> i, f, big;
  std::optional<bool> b, n;
  ASSERT_TRUE(c.Object([&](std::string_view k) {
    if (k == "s")
      s = c.String();
    else if (k == "i")
      i = c.Int();
    else if (k == "f")
      f = c.Int();
    else if (k == "big")
      big = c.Int();
    else if (k == "b")
      b = c.Bool();
    else if (k == "wrong")
      wrong = c.String();
    else if (k == "n")
      n = c.Bool();
    else
      c.Skip();
  }));
  EXPECT_TRUE(c.AtCleanEnd());
  EXPECT_EQ(s, "a\nb\xC3\xA9");
  EXPECT_EQ(i, 42);
  EXPECT_EQ(f, 2);
  EXPECT_FALSE(big);  // beyond int64: absent
  EXPECT_EQ(b, true);
  EXPECT_FALSE(wrong);
  EXPECT_FALSE(n);
}

}  // namespace
}  // namespace report
