#include "platform/charset.h"

#include <gtest/gtest.h>

#include <random>

namespace platform {
namespace {

// Whether `s` is well-formed UTF-8 (no overlongs, no surrogates).
bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

constexpr std::string_view kFFFD = "\xEF\xBF\xBD";

TEST(GbkToUtf8, Table) {
  const std::string fffd(kFFFD);
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"", ""},
      {"plain ASCII\r\n\t~", "plain ASCII\r\n\t~"},
      {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
      {"\xC4\xE3", "\xE4\xBD\xA0"},                          // 你
      {"\xC4\xE3\xBA\xC3 ok", "\xE4\xBD\xA0\xE5\xA5\xBD ok"},  // 你好
      {"\x80", "\xE2\x82\xAC"},                              // code page 936's euro sign
      {"a\xC4", "a" + fffd},                                 // pair cut off at the end
      {"\xC4", fffd},
      {"\xC4" "A", "\xE8\x85\x81"},                          // trail bytes start at 0x40
      {"\xC4" "0", fffd + "0"},                              // lead byte before a non-trail byte
      {"\xC4\x7F", fffd + "\x7F"},
      {"\xFF" "b", fffd + "b"},                              // never a lead byte
      {"\xAA\xA1x", fffd + "x"},                             // a pair in range that maps to nothing
      {"\xC4\xE3\xAA\xA1\xC4\xE3", "\xE4\xBD\xA0" + fffd + "\xE4\xBD\xA0"},
      // UTF-8 text is still read as GBK: E4 BD is one GBK character, A0
      // then starts a pair that the data cuts off.
      {"\xE4\xBD\xA0", "\xE6\xB5\xA3" + fffd},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GbkToUtf8(c.in), c.want) << testing::PrintToString(c.in);
  }
}

TEST(GbkToUtf8, NoStateCarriesOverBetweenCalls) {
  // Half a pair at the end of one call is not completed by the next call.
  EXPECT_EQ(GbkToUtf8("\xC4"), kFFFD);
  EXPECT_EQ(GbkToUtf8("\xE3"), kFFFD);
}

TEST(GbkToUtf8, ArbitraryBytesGiveValidUtf8) {
  std::mt19937 rng(7);
  std::string in(1 << 20, '\0');
  for (char& c : in) c = static_cast<char>(rng());
  std::string out = GbkToUtf8(in);
  EXPECT_TRUE(ValidUtf8(out));
  // Every input byte becomes at least one output byte and at most three.
  EXPECT_GE(out.size(), in.size() / 2);
  EXPECT_LE(out.size(), in.size() * 3);
}

TEST(GbkToUtf8, WorstCaseGrowthOfLargeInput) {
  // Each 0xFF byte becomes three bytes: the output outgrows any first guess.
  std::string in(3 << 20, '\xFF');
  std::string out = GbkToUtf8(in);
  ASSERT_EQ(out.size(), in.size() * 3);
  EXPECT_EQ(out.substr(out.size() - 3), kFFFD);
}

TEST(GbkToUtf8, LongMixedTextKeepsEveryCharacter) {
  std::string in, want;
  for (int i = 0; i < 100000; ++i) {
    in += "ping \xC4\xE3\xBA\xC3 ";
    want += "ping \xE4\xBD\xA0\xE5\xA5\xBD ";
  }
  EXPECT_EQ(GbkToUtf8(in), want);
}

}  // namespace
}  // namespace platform
