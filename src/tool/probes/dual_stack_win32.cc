/*
 * Windows forms of the two system seams, following the POSIX ones step by step. Both first require
 * Winsock to be ready and otherwise give an empty list or false.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "base/win32_util.h"
#include "probes/dual_stack.h"

namespace probes {

std::vector<std::string> SystemAddresses(const std::string& host) {
  std::vector<std::string> out;
  if (!base::win32::WinsockReady()) return out;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0) return out;
  for (addrinfo* a = res; a != nullptr; a = a->ai_next) {
    char buf[NI_MAXHOST];
    // The casts narrow addrinfo's length to the types that getnameinfo and connect take here.
    if (::getnameinfo(a->ai_addr, static_cast<socklen_t>(a->ai_addrlen), buf, sizeof buf, nullptr, 0, NI_NUMERICHOST) ==
        0)
      out.emplace_back(buf);
  }
  ::freeaddrinfo(res);
  return out;
}

bool SystemHasRoute(const std::string& ip) {
  if (!base::win32::WinsockReady()) return false;
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(ip.c_str(), "9", &hints, &res) != 0) return false;
  bool ok = false;
  const SOCKET s = ::socket(res->ai_family, SOCK_DGRAM, 0);
  // A failed socket call shows as INVALID_SOCKET rather than a negative value, and the socket is
  // released with closesocket.
  if (s != INVALID_SOCKET) {
    ok = ::connect(s, res->ai_addr, static_cast<int>(res->ai_addrlen)) == 0;
    ::closesocket(s);
  }
  ::freeaddrinfo(res);
  return ok;
}

}  // namespace probes
