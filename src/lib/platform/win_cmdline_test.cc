#include "platform/win_cmdline.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(QuoteWindowsArg, Table) {
  const struct {
    std::string_view arg, quoted;
  } cases[] = {
      {"plain", "plain"},
      {"-n", "-n"},
      {"C:\\dir\\file.txt", "C:\\dir\\file.txt"},  // backslashes alone are literal
      {"", "\"\""},                                // an empty word must still count
      {"a b", "\"a b\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"\"", "\"\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},      // a\"b: the backslash doubles, the quote is escaped
      {"dir\\ x\\", "\"dir\\ x\\\\\""},  // a trailing backslash doubles before the closing quote
      {"\\\\server\\share", "\\\\server\\share"},
      {"\xE4\xBD\xA0 \xE5\xA5\xBD", "\"\xE4\xBD\xA0 \xE5\xA5\xBD\""},  // UTF-8 passes through
      {"a&b|c<d>e^f", "a&b|c<d>e^f"},  // no shell reads the line: nothing else to escape
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteWindowsArg(c.arg), c.quoted) << c.arg;
}

TEST(WindowsCommandLine, JoinsQuotedWords) {
  EXPECT_EQ(WindowsCommandLine("tracert", {"-d", "-w", "3", "-h", "20", "example.com"}),
            "tracert -d -w 3 -h 20 example.com");
  EXPECT_EQ(WindowsCommandLine("C:\\Program Files\\x.exe", {"", "a b"}), "\"C:\\Program Files\\x.exe\" \"\" \"a b\"");
  EXPECT_EQ(WindowsCommandLine("nslookup", {}), "nslookup");
}

}  // namespace
}  // namespace platform
