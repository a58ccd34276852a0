// International host names: the ASCII form ("xn--...") that DNS, the Host
// header and TLS's server name carry.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace net {

// The ASCII form of the UTF-8 host name `host` (IDNA 2008 with the UTS #46
// mapping, as libcurl converts names); an ASCII name comes back unchanged,
// whatever the locale. Fails on text that is no valid international name.
base::Result<std::string> HostToAscii(std::string_view host);

}  // namespace net
