#include "report/buffer.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "report/finish.h"

namespace report {
namespace {

TEST(Banner, BlanksByByteLength) {
  const struct {
    std::string text;
    size_t blanks;
  } cases[] = {
      {"Base Info", 30}, {"PING", 33}, {std::string(70, 'x'), 0}, {std::string(71, 'x'), 0},
      {std::string(200, 'x'), 0}, {"中文", 32},  // 6 bytes
  };
  for (const auto& c : cases) {
    std::string pad(c.blanks, ' ');
    EXPECT_EQ(Banner(c.text), "\n\n[ >" + pad + c.text + pad + "< ]\n") << c.text;
  }
  EXPECT_EQ(Banner("Base Info").size() - 3, 75u);  // the banner line, without its line breaks
}

TEST(MakeId, SixteenUrlSafeCharactersAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = makeId();
    ASSERT_EQ(id.size(), 16u);
    for (char c : id) EXPECT_TRUE(isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Buffer, ConcurrentAppendsKeepEveryPieceWhole) {
  Buffer b;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&b, t] {
      for (int i = 0; i < 1000; ++i) b.Append("<" + std::string(10, static_cast<char>('a' + t)) + ">");
    });
  for (auto& th : threads) th.join();
  std::string text = b.Text();
  ASSERT_EQ(text.size(), 4u * 1000 * 12);
  for (size_t i = 0; i < text.size(); i += 12) {
    ASSERT_EQ(text[i], '<');
    ASSERT_EQ(text[i + 11], '>');
    EXPECT_EQ(text.substr(i + 1, 10), std::string(10, text[i + 1]));
  }
}

TEST(Finish, CrlfConvertsOnlyBareLineFeeds) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"", ""},
      {"a\nb", "a\r\nb"},
      {"\n\n", "\r\n\r\n"},          // leading and repeated line feeds
      {"a\nb\r\nc", "a\r\nb\r\nc"},  // command output that is CR LF already stays so
      {"x\r\n\ny", "x\r\n\r\ny"},    // an empty line after a CR LF line
      {"a\r\r\nb", "a\r\r\nb"},      // untouched: only a bare line feed changes
      {"a\rb", "a\rb"},              // a lone CR is not a line end here
  };
  for (const auto& c : cases) EXPECT_EQ(ToCrlf(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace report
