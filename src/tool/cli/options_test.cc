/*
 * Checks ParseArgs against a table of statuses and exact complaint texts, then the three value
 * forms, integer bases and range limits, that booleans never consume the next word, Quote's
 * escapes, and the framing of the usage text.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cli {
namespace {

// One command line with the status and the exact complaint expected; the complaint is empty unless
// the status is kError.
struct Case {
  std::vector<std::string> args;
  ParseStatus status;
  std::string complaint;  // for kError
};

TEST(ParseArgs, OutcomesTable) {
  // "--x=1" is reported with one dash, and "-r=maybe" fails because ParseBool accepts only fixed
  // spellings.
  const Case cases[] = {
      {{}, ParseStatus::kOk, ""},
      {{"-download", "-s", "http://a/b"}, ParseStatus::kOk, ""},
      {{"-x"}, ParseStatus::kError, "flag provided but not defined: -x"},
      {{"--x=1"}, ParseStatus::kError, "flag provided but not defined: -x"},
      {{"-s"}, ParseStatus::kError, "flag needs an argument: -s"},
      {{"-timeout"}, ParseStatus::kError, "flag needs an argument: -timeout"},
      {{"-timeout", "abc"}, ParseStatus::kError, "invalid value \"abc\" for flag -timeout: parse error"},
      {{"-timeout=99999999999999999999"},
       ParseStatus::kError,
       "invalid value \"99999999999999999999\" for flag -timeout: value out of range"},
      {{"-r=maybe"}, ParseStatus::kError, "invalid boolean value \"maybe\" for -r: parse error"},
      {{"---r"}, ParseStatus::kError, "bad flag syntax: ---r"},
      // A server address reaches the diagnostic commands: no option look-alikes.
      {{"-from", "-fkorvanix.conf"},
       ParseStatus::kError,
       "invalid value \"-fkorvanix.conf\" for flag -from: a host name cannot begin with \"-\""},
      {{"-to=[-x]:80"},
       ParseStatus::kError,
       "invalid value \"[-x]:80\" for flag -to: a host name cannot begin with \"-\""},
      {{"-from", "a-b.example:80", "-to", "[::1]:1"}, ParseStatus::kOk, ""},
      {{"-=r"}, ParseStatus::kError, "bad flag syntax: -=r"},
      {{"-h"}, ParseStatus::kHelp, ""},
      {{"--help"}, ParseStatus::kHelp, ""},
      // Parsing stops at the first non-option word: the bad option after it is ignored.
      {{"-r", "false", "-x"}, ParseStatus::kOk, ""},
      {{"--", "-x"}, ParseStatus::kOk, ""},
  };
  for (const Case& c : cases) {
    // Names the failing argument list in the test output.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ParseResult r = ParseArgs(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.complaint, c.complaint);
  }
}

TEST(ParseArgs, ValueForms) {
  // Each flag is written in a different form: "--s" and "-sk" take the next word, "-H=" keeps its
  // spaces and "|", "-timeout=0x1f" is 31, and "tail" ends parsing before "-info".
  std::vector<std::string> args = {"-download", "--s",           "http://h/x", "-H=A: b|C:d", "-o",
                                   "-weird",    "-timeout=0x1f", "-r=false",   "-upload=1",   "-sk",
                                   "secret",    "tail",          "-info"};
  ParseResult r = ParseArgs(args);
  ASSERT_EQ(r.status, ParseStatus::kOk);
  const Options& o = r.options;
  EXPECT_TRUE(o.testDn);
  EXPECT_EQ(o.dnUrl, "http://h/x");
  EXPECT_EQ(o.headers, "A: b|C:d");
  EXPECT_EQ(o.output, "-weird");  // a text option takes the next word whatever it is
  EXPECT_EQ(o.timeout, 31);
  EXPECT_FALSE(o.resumble);
  EXPECT_TRUE(o.testUp);
  EXPECT_EQ(o.sk, "secret");
  EXPECT_FALSE(o.showInfo);  // after "tail": not parsed
}

TEST(ParseArgs, IntegerBases) {
  // "010" is octal 8, and "-0x8000000000000000" reaches INT64_MIN because the digits accumulate as
  // a negative number.
  const std::pair<std::string, int64_t> cases[] = {
      {"10", 10},
      {"010", 8},
      {"0x10", 16},
      {"-1", -1},
      {"0", 0},
      {"-0x8000000000000000", INT64_MIN},
      {"9223372036854775807", INT64_MAX},
  };
  for (const auto& [text, want] : cases) {
    std::vector<std::string> args = {"-timeout", text};
    ParseResult r = ParseArgs(args);
    ASSERT_EQ(r.status, ParseStatus::kOk) << text << ": " << r.complaint;
    EXPECT_EQ(r.options.timeout, want) << text;
  }
  // "08" has a digit outside base 8, "1.5" a non-digit, "" and "0x" no digits, and
  // "9223372036854775808" is one above INT64_MAX.
  for (std::string bad : {"08", "1.5", "", "0x", "9223372036854775808"}) {
    std::vector<std::string> args = {"-timeout=" + bad};
    EXPECT_EQ(ParseArgs(args).status, ParseStatus::kError) << bad;
  }
}

TEST(ParseArgs, BooleanNeverTakesNextWord) {
  // "false" is the first non-option word, so parsing stops there and "-upload" stays unset.
  std::vector<std::string> args = {"-r", "false", "-upload"};
  ParseResult r = ParseArgs(args);
  ASSERT_EQ(r.status, ParseStatus::kOk);
  EXPECT_TRUE(r.options.resumble);
  EXPECT_FALSE(r.options.testUp);
}

TEST(Quote, EscapesControlAndQuotes) {
  // The 0x01 byte comes out as \x01 with two hex digits; UTF-8 text passes through unchanged.
  EXPECT_EQ(Quote("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\x01\"");
  EXPECT_EQ(Quote("中文"), "\"中文\"");
}

TEST(UsageText, FramingAndVersion) {
  std::string_view u = UsageText();
  // The text must begin with a line break and end with the version line plus an empty line.
  EXPECT_EQ(u.substr(0, 8), "\nUsage:\n");
  const std::string tail = "\nKorvanix v1.2(20140630)\n\n";
  ASSERT_GE(u.size(), tail.size());
  EXPECT_EQ(u.substr(u.size() - tail.size()), tail);
  // No empty line between the upload block and [Info]:.
  EXPECT_NE(u.find("(单位min)\n[Info]:\n"), std::string_view::npos);
  EXPECT_NE(u.find("-H \\\"Referer: http://"), std::string_view::npos);
}

}  // namespace
}  // namespace cli
