/*
 * Decides from the process environment whether a request to a given scheme and host would go
 * through a proxy. FromProcess reads the variables once. UsesProxy picks the scheme's own proxy or
 * all_proxy, then checks no_proxy. Its entries match names by domain suffix, IPv4 hosts by exact
 * address or prefix length, and bracketed IPv6 hosts as text.
 */
#include "probes/proxy_choice.h"

#include <cstdint>
#include <cstdlib>
#include <optional>

#include "base/strings.h"

namespace probes {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

// The lower-case name wins, and the upper-case one is read only when the lower-case one is unset
// or empty.
std::string FirstSet(const char* lower, const char* upper) {
  std::string v = Env(lower);
  return v.empty() ? Env(upper) : v;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A dotted-quad IPv4 address, four decimal parts of at most 255.
std::optional<uint32_t> ParseIpv4(std::string_view s) {
  uint32_t addr = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (s.empty() || s.front() != '.') return std::nullopt;
      s.remove_prefix(1);
    }
    size_t digits = 0;
    uint32_t v = 0;
    // Reading stops after a fourth digit, so an over-long part is seen and refused below and v
    // stays small.
    while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9' && digits < 4) {
      v = v * 10 + static_cast<uint32_t>(s[digits] - '0');
      ++digits;
    }
    if (digits == 0 || digits > 3 || v > 255) return std::nullopt;
    addr = addr << 8 | v;
    s.remove_prefix(digits);
  }
  if (!s.empty()) return std::nullopt;
  return addr;
}

// The leading decimal number of `s` as C's atoi reads it (0 without one).
long LeadingNumber(std::string_view s) {
  bool negative = !s.empty() && s.front() == '-';
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) s.remove_prefix(1);
  long n = 0;
  for (char c : s) {
    // Reading stops once n passes 1000, which keeps it from overflowing; any such value already
    // falls outside 0..32 and is refused.
    if (c < '0' || c > '9' || n > 1000) break;
    n = n * 10 + (c - '0');
  }
  return negative ? -n : n;
}

// An entry "ADDR" or "ADDR/BITS" against an IPv4 host.
bool Ipv4EntryMatches(uint32_t host, std::string_view entry) {
  long bits = 0;
  if (size_t slash = entry.find('/'); slash != std::string_view::npos) {
    bits = LeadingNumber(entry.substr(slash + 1));
    entry = entry.substr(0, slash);
  }
  std::optional<uint32_t> net = ParseIpv4(entry);
  if (!net || bits < 0 || bits > 32) return false;
  // Without a slash, bits stays 0, so a bare address, like /0 and /32, needs an exact match.
  if (bits == 0 || bits == 32) return *net == host;
  uint32_t mask = ~uint32_t{0} << (32 - bits);
  return (*net & mask) == (host & mask);
}

// A name entry against a host name (or an IPv6 address, matched as text).
bool NameEntryMatches(std::string_view host, std::string_view entry) {
  if (!entry.empty() && entry.back() == '.') entry.remove_suffix(1);
  if (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
  if (entry.empty() || entry.size() > host.size()) return false;
  if (entry.size() == host.size()) return base::EqualFold(entry, host);
  // A shorter entry must follow a dot in the host. Both .example.com and example.com match
  // a.example.com, but neither matches badexample.com.
  return host[host.size() - entry.size() - 1] == '.' && base::EqualFold(host.substr(host.size() - entry.size()), entry);
}

bool Exempt(std::string_view host, std::string_view no_proxy) {
  if (no_proxy.empty() || host.empty()) return false;
  if (no_proxy == "*") return true;
  std::optional<uint32_t> ipv4;
  // A bracketed IPv6 host loses its brackets and is compared as text. An unclosed bracket exempts
  // nothing.
  if (host.front() == '[') {
    size_t end = host.find(']');
    if (end == std::string_view::npos) return false;
    host = host.substr(1, end - 1);
  } else {
    ipv4 = ParseIpv4(host);
    // A name's trailing dot is dropped, so example.com. matches the entry example.com.
    if (!ipv4 && host.back() == '.') host.remove_suffix(1);
  }
  while (!no_proxy.empty()) {
    size_t end = 0;
    while (end < no_proxy.size() && !IsBlank(no_proxy[end]) && no_proxy[end] != ',') ++end;
    std::string_view entry = no_proxy.substr(0, end);
    no_proxy.remove_prefix(end);
    while (!no_proxy.empty() && (IsBlank(no_proxy.front()) || no_proxy.front() == ',')) no_proxy.remove_prefix(1);
    // Separators are consumed in runs, so only a list that starts with a comma or a blank yields
    // an empty entry, and it is skipped.
    if (entry.empty()) continue;
    if (ipv4 ? Ipv4EntryMatches(*ipv4, entry) : NameEntryMatches(host, entry)) return true;
  }
  return false;
}

}  // namespace

ProxyEnvironment ProxyEnvironment::FromProcess() {
  ProxyEnvironment e;
  // http_proxy is read only in lower case, unlike the other three variables.
  e.http_proxy = Env("http_proxy");
  e.https_proxy = FirstSet("https_proxy", "HTTPS_PROXY");
  e.all_proxy = FirstSet("all_proxy", "ALL_PROXY");
  e.no_proxy = FirstSet("no_proxy", "NO_PROXY");
  return e;
}

bool UsesProxy(std::string_view scheme, std::string_view host, const ProxyEnvironment& env) {
  // The scheme is compared without regard to case, and any scheme other than https uses
  // http_proxy.
  const std::string& own = base::EqualFold(scheme, "https") ? env.https_proxy : env.http_proxy;
  // With no proxy set, no_proxy is never consulted.
  if (own.empty() && env.all_proxy.empty()) return false;
  return !Exempt(host, env.no_proxy);
}

}  // namespace probes
