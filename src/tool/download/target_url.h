// The problem URL of the download test: scheme rule, host name, and the
// host replacement of -src and -from.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace download {

struct Target {
  std::string url;     // with "http://" put in front when it had no scheme
  bool isHttps = false;
  // The URL's host without port, as libcurl's URL API reads it, in ASCII
  // form (an international name converted once, here). `domain` is what the
  // network commands get (an IPv6 address without brackets); `host_header`
  // is the Host override of the fetches (brackets kept).
  std::string domain;
  std::string host_header;
};

// Unless `testUrl` begins with "http://" or "https://" (exactly, in lower
// case), "http://" is put in front. An international host name is replaced
// by its ASCII form in `url` too. Fails when the URL cannot be parsed, has
// no host, or its host begins with "-" (no host name does; such a word
// would reach the diagnostic commands as an option).
base::Result<Target> ResolveTarget(std::string_view testUrl);


// `url` with the host of its authority (after any user info, before any
// port) replaced by the address `replacement`. When the address has a port,
// it replaces the URL's port (or is added); a bare IPv6 address is put in
// brackets. The scheme, user info, path and query stay as written.
std::string ReplaceHost(std::string_view url, std::string_view replacement);

}  // namespace download
