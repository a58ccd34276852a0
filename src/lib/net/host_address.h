// A server address as a user or a settings file writes it, and its host
// part as the diagnostic commands take it.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace net {

// A server address as -from or a host setting gives it: "host",
// "host:port", "[v6]", "[v6]:port", or a bare IPv6 address ("::1").
struct Address {
  std::string host;  // an IPv6 address in brackets
  std::string port;  // empty when none was given
  // The host without brackets: what ping, traceroute and dig get.
  std::string Bare() const;
};

// Fails on an empty host, or one beginning with "-".
base::Result<Address> ParseAddress(std::string_view text);

// The host part of a host setting or address, without port or brackets;
// the text unchanged when it does not parse.
std::string HostWithoutPort(std::string_view text);

}  // namespace net
