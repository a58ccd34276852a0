// Whether a download's host is worth measuring over each address family:
// a name with addresses of both families, each of which this machine has a
// route to. A machine without IPv6 connectivity then never compares (and
// never blames IPv6 for what is its own set-up).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace probes {

// The numeric addresses the system's resolver gives for `host` (hosts file
// included); empty when it gives none.
using ResolveAddressesFn = std::function<std::vector<std::string>(const std::string& host)>;
// Whether this machine has a route to the numeric address `ip`.
using HasRouteFn = std::function<bool(const std::string& ip)>;

// Whether `ip` (numeric, without brackets) is an IPv6 address.
bool IsIpv6(const std::string& ip);

// True when `host` (a URL's host without port or brackets) is a name, not an
// address literal nor `localhost` or a name under it, and `resolve` gives
// for it at least one address of each family such that `has_route` holds
// for one address of each. Empty seams: false.
bool HasBothFamilies(const std::string& host, const ResolveAddressesFn& resolve, const HasRouteFn& has_route);

// The real seams: getaddrinfo, and a UDP connect (which only picks a route
// and a source address: no packet is sent).
std::vector<std::string> SystemAddresses(const std::string& host);
bool SystemHasRoute(const std::string& ip);

}  // namespace probes
