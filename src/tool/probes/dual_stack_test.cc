/*
 * Tests HasBothFamilies against an in-memory resolver and a set of unrouted addresses, so every
 * case is decided without the network. The real seams are checked only on the IPv4 loopback
 * address.
 */
#include "probes/dual_stack.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace probes {
namespace {

TEST(HasBothFamilies, NeedsARoutableAddressOfEachFamily) {
  // Each name exercises one rule: a single family, a family whose only address has no route,
  // localhost in mixed case with a trailing dot, and a name that merely ends in "localhost"
  // without a dot before it.
  const std::map<std::string, std::vector<std::string>> names = {
      {"both.example", {"2001:db8::1", "192.0.2.1"}},
      {"v4.example", {"192.0.2.1", "192.0.2.2"}},
      {"v6.example", {"2001:db8::1"}},
      {"mixed.example", {"2001:db8::dead", "2001:db8::1", "198.51.100.1", "192.0.2.1"}},
      {"unrouted6.example", {"2001:db8::dead", "192.0.2.1"}},
      {"localhost", {"::1", "127.0.0.1"}},
      {"app.LOCALHOST.", {"::1", "127.0.0.1"}},
      {"notlocalhost", {"2001:db8::1", "192.0.2.1"}},
  };
  // No route to ...:dead and 198.51.100.1, as on a machine without them.
  const std::set<std::string> unrouted = {"2001:db8::dead", "198.51.100.1"};
  const ResolveAddressesFn resolve = [&](const std::string& host) {
    auto it = names.find(host);
    return it == names.end() ? std::vector<std::string>{} : it->second;
  };
  // Every address outside `unrouted` counts as routable.
  const HasRouteFn route = [&](const std::string& ip) { return !unrouted.contains(ip); };
  struct Case {
    std::string host;
    bool both;
  } cases[] = {
      {"both.example", true},       {"v4.example", false}, {"v6.example", false},     {"mixed.example", true},
      {"unrouted6.example", false}, {"localhost", false},  {"app.LOCALHOST.", false}, {"notlocalhost", true},
      {"unknown.example", false},   {"192.0.2.1", false},  {"2001:db8::1", false},    {"", false},
  };
  // unknown.example resolves to nothing. The two literals and the empty host are refused before
  // resolve is ever called.
  for (const Case& c : cases) EXPECT_EQ(HasBothFamilies(c.host, resolve, route), c.both) << c.host;
  EXPECT_FALSE(HasBothFamilies("both.example", nullptr, route));
  EXPECT_FALSE(HasBothFamilies("both.example", resolve, nullptr));
}

TEST(HasBothFamilies, TheSystemSeamsResolveAnAddressToItself) {
  EXPECT_EQ(SystemAddresses("127.0.0.1"), std::vector<std::string>{"127.0.0.1"});
  EXPECT_TRUE(SystemHasRoute("127.0.0.1"));
  // With numeric parsing only, text that is not an address fails at getaddrinfo, so no socket is
  // opened.
  EXPECT_FALSE(SystemHasRoute("not an address"));
}

}  // namespace
}  // namespace probes
