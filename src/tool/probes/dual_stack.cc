/*
 * Decides whether a host name is worth measuring once per address family. Literals and localhost
 * names are turned away before any lookup. Otherwise the resolved addresses are walked until one
 * routable address of each family has been seen. The resolver and the route check arrive as
 * functions, so tests can supply their own.
 */
#include "probes/dual_stack.h"

#include <algorithm>
#include <cctype>

#include "base/strings.h"

namespace probes {
namespace {

// Any non-empty run of digits and dots counts, whether or not it is a well-formed address.
bool IsIpv4Literal(const std::string& host) {
  return !host.empty() && std::all_of(host.begin(), host.end(),
                                      [](char c) { return c == '.' || std::isdigit(static_cast<unsigned char>(c)); });
}

// `localhost` and the names under it are loopback by definition: both
// families there say nothing about a path.
bool IsLocalhostName(std::string host) {
  // With the trailing dot dropped, "app.LOCALHOST." becomes length 13. The character at 13-9-1=3
  // is a dot, and the last nine letters fold to localhost, so it matches.
  if (host.ends_with('.')) host.pop_back();
  constexpr std::string_view kLocal = "localhost";
  if (base::EqualFold(host, kLocal)) return true;
  return host.size() > kLocal.size() + 1 && host[host.size() - kLocal.size() - 1] == '.' &&
         base::EqualFold(std::string_view(host).substr(host.size() - kLocal.size()), kLocal);
}

}  // namespace

bool IsIpv6(const std::string& ip) { return ip.find(':') != std::string::npos; }

bool HasBothFamilies(const std::string& host, const ResolveAddressesFn& resolve, const HasRouteFn& has_route) {
  if (!resolve || !has_route || host.empty()) return false;
  if (IsIpv6(host) || IsIpv4Literal(host) || IsLocalhostName(host)) return false;
  bool v4 = false;
  bool v6 = false;
  for (const std::string& ip : resolve(host)) {
    bool& seen = IsIpv6(ip) ? v6 : v4;
    if (!seen && has_route(ip)) seen = true;
    if (v4 && v6) return true;
  }
  return false;
}

}  // namespace probes
