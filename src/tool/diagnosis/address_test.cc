/*
 * Tests the address parser and both range checks with lists of strings expected to pass and to
 * fail. Each failure message names the string that failed.
 */
#include "diagnosis/address.h"

#include <gtest/gtest.h>

namespace diagnosis {
namespace {

TEST(Address, Recognises) {
  for (std::string_view ok : {"1.2.3.4", "255.255.255.255", "0.0.0.0", "::", "::1", "2001:db8::10", "fe80::1%eth0",
                              "1:2:3:4:5:6:7:8", "::ffff:192.0.2.1", "1::", "1:2:3:4:5:6:1.2.3.4"})
    EXPECT_TRUE(IsIpAddress(ok)) << ok;
  // The bad list reaches each parser exit: too few or too many parts, an out-of-range part,
  // trailing text, a second "::", a five-digit group, an empty zone, a trailing colon, and seven
  // groups without "::".
  for (std::string_view bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.4:", "a.b.c.d", "1:2:3:4:5:6:7:8:9",
                               "1::2::3", ":::", "12345::", "fe80::1%", "::1:", "host", "1.2.3.04x", "1:2:3:4:5:6:7"})
    EXPECT_FALSE(IsIpAddress(bad)) << bad;
}

TEST(Address, PrivateOrReserved) {
  for (std::string_view inner :
       {"10.0.0.1", "127.0.0.1", "192.168.1.1", "172.16.0.1", "172.31.255.255", "100.64.0.1", "169.254.1.1", "0.0.0.0",
        "198.18.0.1", "224.0.0.1", "255.255.255.255", "::1", "::", "fd00::1", "fe80::1", "ff02::1", "::ffff:10.1.2.3"})
    EXPECT_TRUE(IsPrivateOrReserved(inner)) << inner;
  for (std::string_view outer : {"8.8.8.8", "172.32.0.1", "100.128.0.1", "192.0.2.1", "198.51.100.7", "203.0.113.10",
                                 "2001:db8::10", "2400:3200::1", "::ffff:8.8.8.8", "not an address"})
    EXPECT_FALSE(IsPrivateOrReserved(outer)) << outer;
}

// Only the ranges whose places mean nothing outside their own network:
// loopback and the documentation ranges stand for real places in tests.
TEST(Address, PrivateNetwork) {
  for (std::string_view inner : {"10.20.30.40", "172.16.0.1", "192.168.1.1", "100.64.0.1", "fd00::1", "fc00::7",
                                 "fe80::1%eth0", "::ffff:192.168.0.9"})
    EXPECT_TRUE(IsPrivateNetwork(inner)) << inner;
  // Loopback and 198.18/15 are reserved, yet they are not private networks here.
  for (std::string_view outer : {"127.0.0.1", "::1", "203.0.113.10", "198.18.0.1", "2001:db8::1", "8.8.8.8",
                                 "172.32.0.1", "100.128.0.1", "not an address"})
    EXPECT_FALSE(IsPrivateNetwork(outer)) << outer;
}

}  // namespace
}  // namespace diagnosis
