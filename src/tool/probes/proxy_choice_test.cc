#include "probes/proxy_choice.h"

#include <gtest/gtest.h>

#include "testing/env.h"

namespace probes {
namespace {

// Each case as libcurl 7.88 decides it (checked against the curl command of
// that version, whose library reads the same variables).
TEST(UsesProxy, AsLibcurlDecides) {
  const ProxyEnvironment http{"http://p:1"};
  const ProxyEnvironment https{"", "http://p:1"};
  const ProxyEnvironment all{"", "", "http://p:1"};
  auto with_no_proxy = [&](std::string no_proxy) {
    ProxyEnvironment e = http;
    e.no_proxy = std::move(no_proxy);
    return e;
  };
  const struct {
    std::string scheme, host;
    ProxyEnvironment env;
    bool want;
  } cases[] = {
      // The scheme's own variable, else all_proxy.
      {"http", "example.com", {}, false},
      {"http", "example.com", http, true},
      {"https", "example.com", http, false},
      {"https", "example.com", https, true},
      {"http", "example.com", https, false},
      {"http", "example.com", all, true},
      {"https", "example.com", all, true},
      // "*" alone exempts everything; within a list it is no wildcard.
      {"http", "localhost", with_no_proxy("*"), false},
      {"http", "localhost", with_no_proxy("*, other"), true},
      {"http", "localhost", with_no_proxy(" * "), true},
      {"http", "localhost", with_no_proxy("*.localhost"), true},
      // A name and the names under it, in any case, with the dots ignored.
      {"http", "localhost", with_no_proxy("localhost"), false},
      {"http", "www.localhost", with_no_proxy("localhost"), false},
      {"http", "www.localhost", with_no_proxy(".localhost"), false},
      {"http", "www.localhost", with_no_proxy("LOCALHOST"), false},
      {"http", "www.localhost", with_no_proxy("localhost."), false},
      {"http", "www.localhost", with_no_proxy(".www.localhost"), false},
      {"http", "www.localhost.", with_no_proxy("www.localhost"), false},
      {"http", "www.localhost", with_no_proxy("w.localhost"), true},
      {"http", "www.localhost", with_no_proxy("xwww.localhost"), true},
      {"http", "localhost", with_no_proxy("www.localhost"), true},
      {"http", "www.localhost", with_no_proxy("www.localhost:9"), true},
      {"http", "a.localhost", with_no_proxy("."), true},
      {"http", "a.localhost", with_no_proxy(",,"), true},
      // Commas and blanks separate entries.
      {"http", "www.localhost", with_no_proxy("other, localhost"), false},
      {"http", "www.localhost", with_no_proxy("other localhost"), false},
      {"http", "www.localhost", with_no_proxy("other,,localhost"), false},
      {"http", "a.localhost", with_no_proxy("a.localhost\tb"), false},
      {"http", "a.localhost", with_no_proxy("b;a.localhost"), true},
      // IPv4: the address or a range; a name never matches an address.
      {"http", "127.0.0.1", with_no_proxy("127.0.0.1"), false},
      {"http", "127.0.0.1", with_no_proxy("127.0.0.0/8"), false},
      {"http", "127.0.0.1", with_no_proxy("127.255.0.0/8"), false},
      {"http", "127.0.0.1", with_no_proxy("127.0.0.1/0"), false},  // no bits: the address alone
      {"http", "127.0.0.1", with_no_proxy("0.0.0.0/0"), true},
      {"http", "127.0.0.1", with_no_proxy("127.0.0.2/32"), true},
      {"http", "127.0.0.1", with_no_proxy("127.0.0.1/33"), true},
      {"http", "127.0.0.1", with_no_proxy("127.0.0"), true},
      {"http", "127.0.0.1", with_no_proxy("127.0.0.1."), true},
      {"http", "127.0.0.1", with_no_proxy("localhost"), true},
      {"http", "localhost", with_no_proxy("127.0.0.1"), true},
      // IPv6: the address as written, no ranges.
      {"http", "[::1]", with_no_proxy("::1"), false},
      {"http", "[::1]", with_no_proxy("::1."), false},
      {"http", "[::1]", with_no_proxy("::1/128"), true},
      {"http", "[::1]", with_no_proxy("[::1]"), true},
      {"http", "[::1]", with_no_proxy("0:0:0:0:0:0:0:1"), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UsesProxy(c.scheme, c.host, c.env), c.want)
        << c.scheme << "://" << c.host << " no_proxy=[" << c.env.no_proxy << "]";
  }
}

TEST(ProxyEnvironment, ReadsTheVariablesLibcurlReads) {
  const struct {
    std::vector<std::pair<const char*, const char*>> set;
    ProxyEnvironment want;
  } cases[] = {
      {{}, {}},
      {{{"http_proxy", "h"}, {"https_proxy", "s"}, {"all_proxy", "a"}, {"no_proxy", "n"}}, {"h", "s", "a", "n"}},
#ifndef _WIN32
      // HTTP_PROXY is never read (Windows has one variable whatever the
      // case of its name).
      {{{"HTTP_PROXY", "H"}}, {}},
      {{{"https_proxy", "s"}, {"HTTPS_PROXY", "S"}, {"no_proxy", "n"}, {"NO_PROXY", "N"}}, {"", "s", "", "n"}},
#endif
      // An empty variable is an unset one.
      {{{"https_proxy", ""},
        {"HTTPS_PROXY", "S"},
        {"all_proxy", ""},
        {"ALL_PROXY", "A"},
        {"no_proxy", ""},
        {"NO_PROXY", "N"}},
       {"", "S", "A", "N"}},
  };
  for (const auto& c : cases) {
    testing_support::ScopedNoProxyVariables env;
    std::string shown;
    for (const auto& [name, value] : c.set) {
      testing_support::SetEnv(name, value);
      shown += std::string(name) + "=" + value + " ";
    }
    ProxyEnvironment got = ProxyEnvironment::FromProcess();
    EXPECT_EQ(got.http_proxy, c.want.http_proxy) << shown;
    EXPECT_EQ(got.https_proxy, c.want.https_proxy) << shown;
    EXPECT_EQ(got.all_proxy, c.want.all_proxy) << shown;
    EXPECT_EQ(got.no_proxy, c.want.no_proxy) << shown;
  }
}

}  // namespace
}  // namespace probes
