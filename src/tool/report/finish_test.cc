#include "report/finish.h"

#include <gtest/gtest.h>

namespace report {
namespace {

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
