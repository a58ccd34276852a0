#include "net/host_address.h"

#include <gtest/gtest.h>

namespace net {
namespace {

TEST(ParseAddress, FormsAndRefusals) {
  const struct {
    std::string in, host, port, bare;
  } cases[] = {
      {"1.2.3.4", "1.2.3.4", "", "1.2.3.4"},
      {"1.2.3.4:81", "1.2.3.4", "81", "1.2.3.4"},
      {"origin.localhost:33481", "origin.localhost", "33481", "origin.localhost"},
      {"::1", "[::1]", "", "::1"},
      {"[::1]", "[::1]", "", "::1"},
      {"[2001:db8::2]:8080", "[2001:db8::2]", "8080", "2001:db8::2"},
  };
  for (const auto& c : cases) {
    base::Result<Address> a = ParseAddress(c.in);
    ASSERT_TRUE(a.ok()) << c.in;
    EXPECT_EQ(a->host, c.host) << c.in;
    EXPECT_EQ(a->port, c.port) << c.in;
    EXPECT_EQ(a->Bare(), c.bare) << c.in;
    EXPECT_EQ(HostWithoutPort(c.in), c.bare) << c.in;
  }
  for (std::string_view bad : {"", "-fkorvanix.conf", "-x:80", "[-x]:80", "[::1", "[::1]x", ":80"})
    EXPECT_FALSE(ParseAddress(bad).ok()) << bad;
}

}  // namespace
}  // namespace net
