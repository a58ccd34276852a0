// IP address text: recognising an address among the words of command output,
// and telling addresses that belong to no public network from public ones.
#pragma once

#include <string_view>

namespace diagnosis {

// Whether `text` is one IPv4 address (four dot-separated decimal parts, each
// 0-255) or one IPv6 address (any full or compressed form, also with a
// dotted IPv4 tail and a "%zone" suffix). Nothing around the address is
// allowed.
bool IsIpAddress(std::string_view text);

// Whether `ip` lies in a range that no public host uses: unspecified,
// loopback, private (RFC 1918, IPv6 unique-local), shared carrier-grade NAT,
// link-local, benchmarking, IETF protocol assignments, multicast, the
// reserved 240/4 and broadcast; an IPv4-mapped IPv6 address is judged by its
// IPv4 part. The documentation ranges (192.0.2/24, 198.51.100/24,
// 203.0.113/24, 2001:db8::/32) count as public: no real resolver hands them
// out, and test data uses them to stand for public hosts. False for text
// that is no address.
bool IsPrivateOrReserved(std::string_view ip);

// Whether `ip` is in a private network's range, where an address means
// nothing outside that network and has no place a location service could
// know: 10/8, 172.16/12, 192.168/16, 100.64/10 (carrier-grade NAT),
// fc00::/7 and fe80::/10 (also IPv4-mapped). Loopback and the
// documentation ranges are not. False for text that is no address.
bool IsPrivateNetwork(std::string_view ip);

}  // namespace diagnosis
