/*
 * Formats an IPv4 or IPv6 socket address as numeric host and port text with getnameinfo, or
 * returns an empty string.
 */
#include "platform/socket_address.h"

// getnameinfo has one form on both systems; only its header differs.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

namespace platform {

std::string NumericAddress(const sockaddr* address, unsigned length) {
  if (address == nullptr || (address->sa_family != AF_INET && address->sa_family != AF_INET6)) return "";
  char host[NI_MAXHOST];
  char port[NI_MAXSERV];
  // A failing getnameinfo, for example with a length too short for the family, also gives an empty
  // string.
  if (getnameinfo(address, static_cast<socklen_t>(length), host, sizeof host, port, sizeof port,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return "";
  }
  const std::string h = host;
  // Brackets keep the port's colon apart from the IPv6 address, as in "[2001:db8::10]:8081".
  return (address->sa_family == AF_INET6 ? "[" + h + "]" : h) + ":" + port;
}

}  // namespace platform
