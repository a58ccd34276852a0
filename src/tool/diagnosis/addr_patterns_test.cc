#include "diagnosis/addr_patterns.h"

#include <gtest/gtest.h>

#include <optional>

namespace diagnosis {
namespace {

std::optional<std::string> First(const re2::RE2& re, std::string_view text) {
  std::string_view m;
  if (!FindFirst(re, text, &m)) return std::nullopt;
  return std::string(m);
}

TEST(AddrPatterns, Compile) {
  ASSERT_TRUE(regv4().ok()) << regv4().error();
  ASSERT_TRUE(regv6().ok()) << regv6().error();
  EXPECT_EQ(regv6().pattern().size(), 1091u);
}

TEST(AddrPatterns, V4) {
  const struct {
    std::string text;
    std::optional<std::string> want;
  } cases[] = {
      {"resolver 8.8.8.8 ok", "8.8.8.8"},
      {"999.1.1.1", "999.1.1.1"},        // no range check
      {"1234.5.6.7890", "234.5.6.789"},  // no boundary
      {"1.2.3.4.5", "1.2.3.4"},
      {"a1.2.3b", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1..2.3.4.5.6", "2.3.4.5"},
      {"x 10.0.0.1 then 10.0.0.2", "10.0.0.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(First(regv4(), c.text), c.want) << c.text;
}

TEST(AddrPatterns, V6) {
  const struct {
    std::string text;
    std::optional<std::string> want;
  } cases[] = {
      {"2001:db8::1", "2001:db8::1"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"2001:DB8::A", "2001:DB8::A"},
      {"::1", "::1"},
      {"1::", "1::"},
      // White space around the address is part of the match...
      {"<p>\n2001:db8::1\n</p>", "\n2001:db8::1\n"},
      {"ip:  \t2001:db8::1 \r\n x", "  \t2001:db8::1 \r\n "},
      {"dotted 1:2:3:4:5:6:1.2.3.256", " 1:2:3:4:5:6:1.2.3.25"},
      // ... but a vertical tab is not white space here.
      {"\v2001:db8::1", "2001:db8::1"},
      // A zone is letters, digits and "._~-" only; it ends at anything else
      // (a URL's "]" above all), and a "%" without one is no zone.
      {"fe80::1%eth0 rest\nnext", "fe80::1%eth0 "},
      {"fe80::1%en0.5_a~b-c:x", "fe80::1%en0.5_a~b-c"},
      {"http://[::1%25lo]/x?sig=secret", "::1%25lo"},
      {"fe80::1%\xFF\xFE\xC4\nz", "fe80::1"},
      // Leftmost-first: the first alternative that matches wins, even when a
      // later one would take more of the text.
      {"::ffff:192.0.2.1", "::ffff:192"},
      {"1::2:3.4.5.6", "1::2:3"},
      {"2001:db8::1.2.3.4", "2001:db8::1"},
      {"1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7:8"},
      {"no address here", std::nullopt},
      {"8.8.8.8", std::nullopt},
      {"gggg::", "::"},
  };
  for (const auto& c : cases) EXPECT_EQ(First(regv6(), c.text), c.want) << testing::PrintToString(c.text);
}

}  // namespace
}  // namespace diagnosis
