// Whether libcurl, reading the environment, would send a request through a
// proxy: the rules of the libcurl this program is built with (7.88), so that
// a fetch "through the proxy" is made only when it really goes through one.
#pragma once

#include <string>
#include <string_view>

namespace probes {

// The environment values libcurl reads, each empty when unset (libcurl takes
// an empty variable for an unset one).
struct ProxyEnvironment {
  std::string http_proxy;   // lower case only: libcurl ignores HTTP_PROXY
  std::string https_proxy;  // https_proxy, else HTTPS_PROXY
  std::string all_proxy;    // all_proxy, else ALL_PROXY
  std::string no_proxy;     // no_proxy, else NO_PROXY

  // The values of this process's environment.
  static ProxyEnvironment FromProcess();
};

// True when a request for `host` (a URL's host: a name, an IPv4 address or a
// bracketed IPv6 one) with `scheme` ("http" or "https") goes through a proxy:
// the scheme's variable or else all_proxy names one, and no_proxy does not
// exempt the host.
//
// no_proxy as libcurl 7.88 matches it: "*" alone exempts every host;
// otherwise a list of entries separated by commas and blanks. A name
// entry matches that name and every name under it ("example.com" matches
// "www.example.com", not "notexample.com"), ignoring case and a leading and
// trailing dot of the entry and a trailing dot of the host. An IPv4 host
// matches an equal address or an "ADDR/BITS" range (no BITS, or 0, means
// the address alone; more than 32 matches nothing). An IPv6 host matches
// its address as written, without brackets ("::1"; no ranges).
bool UsesProxy(std::string_view scheme, std::string_view host, const ProxyEnvironment& env);

}  // namespace probes
