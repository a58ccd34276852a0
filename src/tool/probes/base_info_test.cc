#include "probes/base_info.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "testing/env.h"

namespace probes {
namespace {

TEST(ResolverFromPage, FirstIpv4WinsThenFirstIpv6) {
  const struct {
    std::string page;
    std::string want;  // the address, or the error text
  } cases[] = {
      {"<html>resolver 8.8.8.8</html>", "8.8.8.8"},  {"2001:db8::1 and 8.8.8.8", "8.8.8.8"},
      {"8.8.8.8 and 2001:db8::1", "8.8.8.8"},        {"1.1.1.1 then 8.8.8.8", "1.1.1.1"},
      {"<p>\n2001:db8::1\n</p>", "\n2001:db8::1\n"}, {"first 2001:db8::1 second 2001:db8::2", " 2001:db8::1 "},
      {"", "Cannot found ip in return page"},        {"no address 1.2.3 here", "Cannot found ip in return page"},
  };
  for (const auto& c : cases) {
    base::Result<std::string> r = resolverFromPage(c.page);
    EXPECT_EQ(r.ok() ? *r : r.error().message(), c.want) << c.page;
  }
}

TEST(ProxySettings, EveryProxyVariableOnceInOrder) {
  testing_support::ScopedNoProxyVariables env;
  EXPECT_TRUE(ProxySettings().empty());
  testing_support::SetEnv("HTTPS_PROXY", "http://u:pw@p.example:3128");
  testing_support::SetEnv("http_proxy", "http://p.example:8080");
  testing_support::SetEnv("HTTP_PROXY", "http://p.example:8080");  // the same value: named once
  testing_support::SetEnv("all_proxy", "");                        // empty: not set
  EXPECT_EQ(ProxySettings(), (std::vector<std::string>{"http://p.example:8080", "http://u:pw@p.example:3128"}));
}

TEST(ProxyFor, TheVariableLibcurlTakesForTheScheme) {
  const struct {
    std::vector<std::pair<const char*, const char*>> set;
    std::string http, https;
  } cases[] = {
      {{}, "", ""},
      {{{"http_proxy", "h"}}, "h", ""},
#ifndef _WIN32
      // Upper case is ignored for http, and the lower case wins for https
      // (Windows has one variable whatever the case of its name).
      {{{"HTTP_PROXY", "H"}}, "", ""},
      {{{"https_proxy", "s"}, {"HTTPS_PROXY", "S"}}, "", "s"},
#endif
      {{{"HTTPS_PROXY", "S"}}, "", "S"},
      {{{"ALL_PROXY", "A"}, {"http_proxy", "h"}}, "h", "A"},
      {{{"all_proxy", ""}, {"ALL_PROXY", "A"}}, "A", "A"},
  };
  for (const auto& c : cases) {
    testing_support::ScopedNoProxyVariables env;
    std::string shown;
    for (const auto& [name, value] : c.set) {
      testing_support::SetEnv(name, value);
      shown += std::string(name) + "=" + value + " ";
    }
    EXPECT_EQ(ProxyFor(false), c.http) << shown;
    EXPECT_EQ(ProxyFor(true), c.https) << shown;
  }
}

}  // namespace
}  // namespace probes
