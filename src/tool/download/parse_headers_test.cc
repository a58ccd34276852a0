/*
 * Checks parseHeaders on a table of inputs, comparing the map and the captured console warnings,
 * then on hostile text.
 */
#include "download/parse_headers.h"

#include <gtest/gtest.h>

namespace download {
namespace {

struct Parsed {
  HeaderSet hs;
  std::string console;
};

// Captures stdout around the call, so the warning text printed through the console can be
// compared.
Parsed Parse(std::string_view text) {
  testing::internal::CaptureStdout();
  HeaderSet hs = parseHeaders(text);
  return {std::move(hs), testing::internal::GetCapturedStdout()};
}

TEST(ParseHeaders, Table) {
  const std::string w = "Warning: Invalid header => \n";  // for an empty piece
  const struct {
    std::string text;
    HeaderSet want;
    std::string console;
  } cases[] = {
      {"Referer: http://a/|X-Id:7", {{"Referer", {" http://a/"}}, {"X-Id", {"7"}}}, ""},
      // Only the first colon splits; case and blanks stay as typed.
      {"x-Time: 12:30:00", {{"x-Time", {" 12:30:00"}}}, ""},
      {" Name :v ", {{" Name ", {"v "}}}, ""},
      {"A:", {{"A", {""}}}, ""},
      {":v", {{"", {"v"}}}, ""},
      // A later piece of the same name replaces the earlier; case matters.
      {"A:1|A:2|a:3", {{"A", {"2"}}, {"a", {"3"}}}, ""},
      {"A:1|", {{"A", {"1"}}}, w},
      {"|A:1", {{"A", {"1"}}}, w},
      {"A:1||B:2", {{"A", {"1"}}, {"B", {"2"}}}, w},
      {"NoColon|A:1", {{"A", {"1"}}}, "Warning: Invalid header => NoColon\n"},
      {"|||", {}, w + w + w + w},
      {"", {}, w},
  };
  for (const auto& c : cases) {
    Parsed p = Parse(c.text);
    EXPECT_EQ(p.hs, c.want) << c.text;
    EXPECT_EQ(p.console, c.console) << c.text;
  }
}

TEST(ParseHeaders, HostileTextNeverBreaks) {
  const std::string cases[] = {
      std::string("N\0ame:va\0lue", 12),
      "Evil: a\r\nInjected: b",
      std::string(1 << 16, '|'),
      std::string(1 << 20, ':'),
      "\xFF\xFE:\xC4\xE3|\x80",
      std::string(100000, 'a') + ":" + std::string(100000, 'b'),
  };
  for (const auto& text : cases) {
    Parsed p = Parse(text);
    // parseHeaders assigns one-element vectors, so every entry must hold exactly one value
    // whatever the input.
    for (const auto& [name, values] : p.hs) EXPECT_EQ(values.size(), 1u);
  }
  Parsed nul = Parse(cases[0]);
  // Embedded NUL bytes survive: names and values are built with explicit lengths, not C strings.
  EXPECT_EQ(nul.hs.at(std::string("N\0ame", 5)), std::vector<std::string>{std::string("va\0lue", 6)});
  // 65536 bars make 65537 empty pieces, none with a colon, so the map stays empty.
  EXPECT_EQ(Parse(cases[2]).hs.size(), 0u);
  // A run of 2^20 colons splits at the first, giving an empty name and the remaining colons as the
  // value.
  EXPECT_EQ(Parse(cases[3]).hs.at(""), std::vector<std::string>{std::string((1 << 20) - 1, ':')});
}

}  // namespace
}  // namespace download
