/*
 * Tests the base-info probes. Each Date from the two echo services' answers goes into the record.
 * The resolver address is taken from an echo page, IPv4 first. The proxy variables are listed once
 * each, in a fixed order.
 */
#include "probes/base_info.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "probes/run_context_test_util.h"
#include "testing/env.h"
#include "testing/scripted_transport.h"

namespace probes {
namespace {

// Each echo service's answer leaves its Date in the record, made safe and
// stamped with the run's clock when it came; an answer without one leaves
// nothing, and neither does a failed exchange.
TEST(BaseInfo, TheEchoServicesDatesGoIntoTheRecord) {
  // `plain` and `resolver` are the headers of the two echo answers. `want` lists the dates the
  // record must hold, in order.
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> plain, resolver;  // the answers' headers
    bool resolver_fails;
    std::vector<std::pair<std::string, std::string>> want;  // server, date
  } cases[] = {
      {"both dated",
       {{"Date", "Mon, 01 Mar 2027 09:30:00 GMT"}},
       {{"Server", "x"}, {"Date", "Mon, 01 Mar 2027 09:30:01 GMT\x1b[2J"}},
       false,
       {{"echo.example:8080", "Mon, 01 Mar 2027 09:30:00 GMT"},
        {"run1.resolver.example", "Mon, 01 Mar 2027 09:30:01 GMT\\x1b[2J"}}},
      {"one undated, one failed", {{"Server", "x"}}, {{"Date", "Mon, 01 Mar 2027 09:30:01 GMT"}}, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestRun run;
    run.settings.public_ip_host = "echo.example:8080";
    run.settings.resolver_echo_domain = "resolver.example";
    // A fixed id, so the resolver query goes to run1.resolver.example, which is the server name
    // the record must carry.
    run.ctx.new_id = [] { return std::string("run1"); };
    const record::Time t0{std::chrono::seconds(1803893400)};
    int ticks = 0;
    // Each call to the run clock moves on one second. The i-th recorded date is expected to be
    // stamped t0 plus i seconds.
    run.ctx.now = [&] { return t0 + std::chrono::seconds(ticks++); };
    auto transport =
        std::make_shared<testing_support::ScriptedTransport>([&](const testing_support::RecordedRequest& r) {
          testing_support::ScriptedReply reply;
          // The fake transport tells the two echo queries apart by URL; both get the same body,
          // which holds one IPv4 address.
          const bool plain = r.url == "http://echo.example:8080/plain";
          reply.headers = plain ? c.plain : c.resolver;
          reply.body = "192.0.2.1\n";
          // The resolver exchange fails even though its scripted headers carry a Date, so no Date
          // from it may be recorded.
          if (!plain && c.resolver_fails) reply.fail = "connection reset";
          return reply;
        });
    run.ctx.new_transport = [&](const net::TransportOptions&) { return transport; };
    baseInfo(run.ctx, "", {"korvanix"});
    const record::Record r = run.Snapshot();
    ASSERT_EQ(r.server_dates.size(), c.want.size());
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(r.server_dates[i].server, c.want[i].first);
      EXPECT_EQ(r.server_dates[i].date, c.want[i].second);
      EXPECT_EQ(r.server_dates[i].received, t0 + std::chrono::seconds(i)) << i;
    }
  }
}

// IPv4 beats any IPv6 address, whatever their order. An IPv6 match keeps the white space around
// it. "1.2.3" counts as no address.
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

// All proxy variables are cleared first. The expected list follows the lookup order: http_proxy's
// value, the duplicate HTTP_PROXY dropped, then HTTPS_PROXY. Passwords stay unmasked here.
TEST(ProxySettings, EveryProxyVariableOnceInOrder) {
  testing_support::ScopedNoProxyVariables env;
  EXPECT_TRUE(ProxySettings().empty());
  testing_support::SetEnv("HTTPS_PROXY", "http://u:pw@p.example:3128");
  testing_support::SetEnv("http_proxy", "http://p.example:8080");
  testing_support::SetEnv("HTTP_PROXY", "http://p.example:8080");  // the same value: named once
  testing_support::SetEnv("all_proxy", "");                        // empty: not set
  EXPECT_EQ(ProxySettings(), (std::vector<std::string>{"http://p.example:8080", "http://u:pw@p.example:3128"}));
}

}  // namespace
}  // namespace probes
