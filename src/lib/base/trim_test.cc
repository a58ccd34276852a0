#include <gtest/gtest.h>

#include "base/strings.h"

namespace base {
namespace {

TEST(TrimSpace, AsciiAndUnicodeWhiteSpace) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  a b  ", "a b"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},        // no-break space, ideographic space
      {"\xE2\x80\x8A y \xE2\x80\xA8", "y"},  // hair space, line separator
      {"\xE2\x80\x8B"
       "z",
       "\xE2\x80\x8B"
       "z"},                       // zero-width space is not white space
      {"\xC2\x85<p>\n", "<p>"},    // next line
      {"\xA0x\xA0", "\xA0x\xA0"},  // stray bytes, not UTF-8: kept
      {"中文 ", "中文"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace base
