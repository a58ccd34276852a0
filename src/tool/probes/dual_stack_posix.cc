/*
 * POSIX forms of the two system seams. SystemAddresses turns every getaddrinfo result into numeric
 * text. SystemHasRoute connects a UDP socket to a numeric address and reports whether the kernel
 * accepted that connect.
 */
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "probes/dual_stack.h"

namespace probes {

std::vector<std::string> SystemAddresses(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // A fixed socket type keeps getaddrinfo from listing each address once per protocol.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  std::vector<std::string> out;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0) return out;
  for (addrinfo* a = res; a != nullptr; a = a->ai_next) {
    char buf[NI_MAXHOST];
    // Entries that getnameinfo cannot render are skipped, and duplicates are not removed.
    if (::getnameinfo(a->ai_addr, a->ai_addrlen, buf, sizeof buf, nullptr, 0, NI_NUMERICHOST) == 0)
      out.emplace_back(buf);
  }
  ::freeaddrinfo(res);
  return out;
}

bool SystemHasRoute(const std::string& ip) {
  addrinfo hints{};
  // Only numeric addresses parse here, so a name fails and counts as having no route.
  hints.ai_flags = AI_NUMERICHOST;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(ip.c_str(), "9", &hints, &res) != 0) return false;
  bool ok = false;
  const int fd = ::socket(res->ai_family, SOCK_DGRAM, 0);
  if (fd >= 0) {
    ok = ::connect(fd, res->ai_addr, res->ai_addrlen) == 0;
    ::close(fd);
  }
  ::freeaddrinfo(res);
  return ok;
}

}  // namespace probes
