// A socket address as text, for naming the address a connection tried.
#pragma once

#include <string>

struct sockaddr;

namespace platform {

// "198.51.100.10:443" or "[2001:db8::1]:443" for an IPv4 or IPv6 socket
// address of `length` bytes; empty for any other family or a length that
// does not hold one.
std::string NumericAddress(const sockaddr* address, unsigned length);

}  // namespace platform
