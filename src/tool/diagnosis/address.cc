/*
 * Parses IPv4 and IPv6 address text into bytes and sorts the parsed bytes into ranges. ParseV4
 * reads dotted decimal. ParseV6 strips a zone, splits at a single "::" and has ParseGroups read
 * each side, then fills the gap with zero groups and packs the groups into bytes, high byte first.
 * The public functions try IPv4 first and fall back to IPv6. An IPv4-mapped IPv6 address is handed
 * to the IPv4 range checks.
 */
#include "diagnosis/address.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/strings.h"

namespace diagnosis {
namespace {

using V4 = std::array<uint8_t, 4>;
using V6 = std::array<uint8_t, 16>;

// Each part takes one to three decimal digits with a value of at most 255, and leading zeros are
// accepted ("01" reads as 1). The digit loop stops at a fourth digit, so "1234" fails on the count
// instead of reading on.
std::optional<V4> ParseV4(std::string_view s) {
  V4 out{};
  size_t part = 0;
  size_t i = 0;
  while (part < 4) {
    size_t digits = 0;
    unsigned value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && digits < 4) {
      value = value * 10 + static_cast<unsigned>(s[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return std::nullopt;
    out[part++] = static_cast<uint8_t>(value);
    if (part < 4) {
      if (i >= s.size() || s[i] != '.') return std::nullopt;
      ++i;
    }
  }
  if (i != s.size()) return std::nullopt;
  return out;
}

// The 16-bit groups of one side of "::" (or of a whole address without it);
// a dotted IPv4 tail, allowed only where `tail_ok`, gives two groups.
std::optional<std::vector<uint16_t>> ParseGroups(std::string_view s, bool tail_ok) {
  std::vector<uint16_t> groups;
  // An empty side of "::" has no groups. A whole address that is empty fails later, on the count
  // of eight.
  if (s.empty()) return groups;
  size_t start = 0;
  for (;;) {
    size_t colon = s.find(':', start);
    std::string_view g = s.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    bool last = colon == std::string_view::npos;
    // Only the last field may be dotted, and only where the caller allows it. Anywhere else the
    // dots make the field fail as a hex group.
    if (last && tail_ok && g.find('.') != std::string_view::npos) {
      auto v4 = ParseV4(g);
      if (!v4) return std::nullopt;
      groups.push_back(static_cast<uint16_t>((*v4)[0] << 8 | (*v4)[1]));
      groups.push_back(static_cast<uint16_t>((*v4)[2] << 8 | (*v4)[3]));
      return groups;
    }
    // An empty field comes from a leading, trailing or doubled single colon, as in "::1:", and
    // fails.
    if (g.empty() || g.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (char c : g) {
      int h = base::HexValue(c);
      if (h < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(h);
    }
    groups.push_back(static_cast<uint16_t>(value));
    if (last) return groups;
    start = colon + 1;
  }
}

std::optional<V6> ParseV6(std::string_view s) {
  // The zone after '%' is dropped unread, but it must not be empty, so "fe80::1%" fails.
  if (size_t pct = s.find('%'); pct != std::string_view::npos) {
    if (pct + 1 == s.size()) return std::nullopt;
    s = s.substr(0, pct);
  }
  std::vector<uint16_t> groups;
  size_t gap = s.find("::");
  if (gap == std::string_view::npos) {
    auto all = ParseGroups(s, true);
    if (!all || all->size() != 8) return std::nullopt;
    groups = *all;
  } else {
    // A second "::" fails. ":::" fails here too, because the search from one past the first "::"
    // finds another.
    if (s.find("::", gap + 1) != std::string_view::npos) return std::nullopt;
    auto head = ParseGroups(s.substr(0, gap), false);
    auto tail = ParseGroups(s.substr(gap + 2), true);
    // The gap stands for at least one zero group, so the two sides together may hold at most seven
    // groups.
    if (!head || !tail || head->size() + tail->size() > 7) return std::nullopt;
    groups = *head;
    // Example: "2001:db8::10" has a head of 2 groups and a tail of 1. The head is padded with
    // zeros to 7 groups and the tail appended, making 8.
    groups.resize(8 - tail->size(), 0);
    groups.insert(groups.end(), tail->begin(), tail->end());
  }
  V6 out{};
  for (size_t i = 0; i < 8; ++i) {
    out[2 * i] = static_cast<uint8_t>(groups[i] >> 8);
    out[2 * i + 1] = static_cast<uint8_t>(groups[i] & 0xff);
  }
  return out;
}

// The masks test prefix lengths: b1 & 0xc0 == 64 keeps b1 in 64..127 (100.64/10), and b1 & 0xfe ==
// 18 keeps 18 and 19 (198.18/15). Only 192.0.0/24 is matched, so 192.0.2/24 stays public.
bool V4Reserved(const V4& a) {
  const uint8_t b0 = a[0], b1 = a[1], b2 = a[2];
  return b0 == 0 || b0 == 10 || b0 == 127 || b0 >= 224 ||  // this network, private, loopback, multicast, 240/4
         (b0 == 100 && (b1 & 0xc0) == 64) ||               // shared address space 100.64/10
         (b0 == 169 && b1 == 254) ||                       // link-local
         (b0 == 172 && (b1 & 0xf0) == 16) ||               // private 172.16/12
         (b0 == 192 && b1 == 168) ||                       // private
         (b0 == 192 && b1 == 0 && b2 == 0) ||              // IETF protocol assignments
         (b0 == 198 && (b1 & 0xfe) == 18);                 // benchmarking 198.18/15
}

// This is narrower than V4Reserved: loopback, link-local, this-network and multicast are left out.
bool V4PrivateNetwork(const V4& a) {
  return a[0] == 10 || (a[0] == 100 && (a[1] & 0xc0) == 64) || (a[0] == 172 && (a[1] & 0xf0) == 16) ||
         (a[0] == 192 && a[1] == 168);
}

}  // namespace

bool IsIpAddress(std::string_view text) { return ParseV4(text).has_value() || ParseV6(text).has_value(); }

bool IsPrivateOrReserved(std::string_view ip) {
  if (auto v4 = ParseV4(ip)) return V4Reserved(*v4);
  auto v6 = ParseV6(ip);
  if (!v6) return false;
  const V6& a = *v6;
  bool zero_prefix = true;
  // All of the first ten bytes being zero is the prefix shared by the IPv4-mapped form (followed
  // by ffff) and by :: and ::1.
  for (size_t i = 0; i < 10; ++i) zero_prefix = zero_prefix && a[i] == 0;
  if (zero_prefix && a[10] == 0xff && a[11] == 0xff) return V4Reserved(V4{a[12], a[13], a[14], a[15]});
  // Only :: and ::1 match here. ::2 and the other IPv4-compatible forms fall through to the checks
  // below and count as public.
  if (zero_prefix && a[10] == 0 && a[11] == 0 && a[12] == 0 && a[13] == 0 && a[14] == 0 && a[15] <= 1)
    return true;                                     // :: and ::1
  return (a[0] & 0xfe) == 0xfc ||                    // unique local fc00::/7
         (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) ||  // link-local fe80::/10
         a[0] == 0xff;                               // multicast
}

bool IsPrivateNetwork(std::string_view ip) {
  if (auto v4 = ParseV4(ip)) return V4PrivateNetwork(*v4);
  auto v6 = ParseV6(ip);
  if (!v6) return false;
  const V6& a = *v6;
  bool zero_prefix = true;
  for (size_t i = 0; i < 10; ++i) zero_prefix = zero_prefix && a[i] == 0;
  if (zero_prefix && a[10] == 0xff && a[11] == 0xff) return V4PrivateNetwork(V4{a[12], a[13], a[14], a[15]});
  // These are the same ranges as IsPrivateOrReserved, minus loopback, unspecified and multicast.
  return (a[0] & 0xfe) == 0xfc || (a[0] == 0xfe && (a[1] & 0xc0) == 0x80);
}

}  // namespace diagnosis
