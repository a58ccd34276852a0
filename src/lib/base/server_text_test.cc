/*
 * Table tests for the three UTF-8 helpers: sanitizing of C0, DEL and C1 controls and of bad bytes,
 * the well-formedness check, and truncation by character count.
 */
#include "base/server_text.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(SanitizeServerText, ControlsBecomeVisibleAndBadBytesReplaced) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"200 OK", "200 OK"},
      {"a\tb", "a\tb"},                   // tab stays
      {"\x1b[2Jclear", "\\x1b[2Jclear"},  // terminal escape
      {"x\r\n[ > FAKE SECTION < ]", "x\\x0d\\x0a[ > FAKE SECTION < ]"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"bs\x08\x7f", "bs\\x08\\x7f"},
      {"\xC2\x9B"
       "31m",
       "\\u009b31m"},  // C1 CSI
      {"caf\xC3\xA9 \xE4\xB8\xAD", "caf\xC3\xA9 \xE4\xB8\xAD"},
      {"\xFF"
       "a",
       "\xEF\xBF\xBD"
       "a"},                                                     // stray byte
      {"\xC3", "\xEF\xBF\xBD"},                                  // cut sequence
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong '/'
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  // Each byte of a rejected sequence becomes its own U+FFFD, which is why the overlong and
  // surrogate cases expect two and three replacements.
  for (const auto& c : cases) EXPECT_EQ(SanitizeServerText(c.in), c.want) << c.in;
}

TEST(IsValidUtf8, AcceptsWellFormedOnly) {
  EXPECT_TRUE(IsValidUtf8(""));
  EXPECT_TRUE(
      IsValidUtf8("b\xC3\xBC"
                  "cher"));
  EXPECT_FALSE(
      IsValidUtf8("b\xFC"
                  "cher"));                       // Latin-1
  EXPECT_FALSE(IsValidUtf8("\xB1\xBE\xB5\xD8"));  // GBK
  // Rejected because after F4 the second byte must lie in 80..8F.
  EXPECT_FALSE(IsValidUtf8("\xF4\x90\x80\x80"));  // above U+10FFFF
}

TEST(TruncateUtf8, KeepsWholeCharacters) {
  EXPECT_EQ(TruncateUtf8("abc", 5), "abc");
  EXPECT_EQ(TruncateUtf8("abc", 2), "ab");
  // Two three-byte characters keep all six bytes: the limit counts characters, not bytes.
  EXPECT_EQ(TruncateUtf8("\xE4\xB8\xAD\xE6\x96\x87x", 2), "\xE4\xB8\xAD\xE6\x96\x87");
  EXPECT_EQ(TruncateUtf8("\xFF\xFFz", 2), "\xFF\xFF");
  // E4 B8 is not a valid sequence as a whole, so E4 alone counts as the one character kept.
  EXPECT_EQ(TruncateUtf8("\xE4\xB8", 1), "\xE4");  // a cut sequence counts byte by byte
}

}  // namespace
}  // namespace base
