/*
 * Checks NumericAddress on one IPv4 and one IPv6 address filled in with inet_pton, on an
 * unspecified family, and on a null pointer.
 */
#include "platform/socket_address.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

#include <cstring>

namespace platform {
namespace {

TEST(NumericAddress, BothFamiliesAndNothingElse) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  // htons stores the port in network byte order, which is the order getnameinfo reads.
  v4.sin_port = htons(443);
  ASSERT_EQ(inet_pton(AF_INET, "198.51.100.10", &v4.sin_addr), 1);
  EXPECT_EQ(NumericAddress(reinterpret_cast<const sockaddr*>(&v4), sizeof v4), "198.51.100.10:443");

  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(8081);
  ASSERT_EQ(inet_pton(AF_INET6, "2001:db8::10", &v6.sin6_addr), 1);
  EXPECT_EQ(NumericAddress(reinterpret_cast<const sockaddr*>(&v6), sizeof v6), "[2001:db8::10]:8081");

  // AF_UNSPEC and the null pointer both take the early empty return without calling getnameinfo.
  sockaddr other{};
  other.sa_family = AF_UNSPEC;
  EXPECT_EQ(NumericAddress(&other, sizeof other), "");
  EXPECT_EQ(NumericAddress(nullptr, 0), "");
}

}  // namespace
}  // namespace platform
