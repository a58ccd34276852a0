/*
 * Tests TrimBlanks, which trims only space and tab, and HexValue, whose cases include the bytes
 * just outside each digit range.
 */
#include "base/strings.h"

#include <gtest/gtest.h>

namespace base {
namespace {

// HTTP's optional white space only: a line break is not trimmed.
TEST(TrimBlanks, BlanksAndTabsOnly) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"", ""}, {" \t", ""}, {"\t a b \t", "a b"}, {" a\r\n", "a\r\n"}, {"\xC2\xA0a", "\xC2\xA0a"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimBlanks(c.in), c.want) << c.in;
}

// '/' and ':' sit beside '0'..'9', '@' and 'G' beside 'A'..'F', '`' and 'g' beside 'a'..'f'.
TEST(HexValue, DigitsOfEitherCaseAndTheBytesAroundThem) {
  const struct {
    char c;
    int want;
  } cases[] = {
      {'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},  {'/', -1},
      {':', -1}, {'@', -1}, {'G', -1}, {'`', -1}, {'g', -1}, {'\0', -1},
  };
  for (const auto& c : cases) EXPECT_EQ(HexValue(c.c), c.want) << c.c;
}

}  // namespace
}  // namespace base
