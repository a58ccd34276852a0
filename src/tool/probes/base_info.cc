#include "probes/base_info.h"

#include <algorithm>
#include <cstdlib>

#include "diagnosis/addr_patterns.h"
#include "net/request.h"
#include "net/transport.h"
#include "platform/console.h"
#include "platform/os.h"
#include "probes/redact.h"
#include "probes/server_dates.h"
#include "record/record.h"

namespace probes {
namespace {

// The echo services are asked with a new transport each time: a 10-second
// limit on setting up the connection, no proxy, no limit on the answer.
// The Date of each answer goes into the record.
base::Result<std::string> Get(const RunContext& ctx, const std::string& url) {
  net::TransportOptions opts;
  opts.connect_timeout = std::chrono::seconds(10);
  opts.transparent_gzip = true;
  opts.proxy_from_environment = false;
  std::shared_ptr<net::Transport> t = RecordingServerDates(ctx.new_transport(opts), ctx);
  net::Request req;
  req.url = url;
  // Any status counts: an error page of the service is its answer too.
  base::Result<net::BufferedResponse> r = net::RoundTripBuffered(*t, req);
  if (!r.ok()) return r.error();
  return std::move(r->body);
}

}  // namespace

base::Result<std::string> getLocalAddr(const RunContext& ctx) {
  return Get(ctx, "http://" + ctx.settings.public_ip_host + "/plain");
}

base::Result<std::string> getDnsResolver(const RunContext& ctx) {
  // A fresh name for every run, so that the resolver cannot answer from its
  // cache and has to ask the service's name servers, which see its address.
  base::Result<std::string> page =
      Get(ctx, "http://" + ctx.new_id() + "." + ctx.settings.resolver_echo_domain + "/resolver");
  if (!page.ok()) return page.error();
  return resolverFromPage(*page);
}

base::Result<std::string> resolverFromPage(std::string_view page) {
  std::string_view m;
  // An IPv4 address wins even when an IPv6 one stands earlier in the page.
  if (diagnosis::FindFirst(diagnosis::regv4(), page, &m)) return std::string(m);
  if (diagnosis::FindFirst(diagnosis::regv6(), page, &m)) return std::string(m);
  return base::Error::New(std::string(record::kNoValueInPage));
}

void baseInfo(const RunContext& ctx, const std::string& testUrl, const std::vector<std::string>& argv) {
  platform::OutLine("Get base info ..");
  record::Recorder& rec = ctx.recorder;
  rec.Update([&](record::Record& r) {
    r.base.emplace();
    if (!testUrl.empty()) r.base->test_url = MaskUrlPassword(testUrl);
  });
  auto answer = [](const base::Result<std::string>& a) {
    return a.ok() ? record::Answer{*a, ""} : record::Answer{"", a.error().message()};
  };

  const record::Answer local = answer(getLocalAddr(ctx));
  rec.Update([&](record::Record& r) { r.base->local_addr = local; });
  const record::Answer resolver = answer(getDnsResolver(ctx));
  rec.Update([&](record::Record& r) {
    r.base->dns_resolver = resolver;
    r.base->os = std::string(platform::kOsName) + "_" + std::string(platform::kArchName);
    r.base->command_line = MaskedCommandLine(argv);
    for (const std::string& proxy : ProxySettings()) r.base->proxies.push_back(MaskUrlPassword(proxy));
  });
}

std::vector<std::string> ProxySettings() {
  std::vector<std::string> out;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') continue;
    if (std::find(out.begin(), out.end(), v) == out.end()) out.emplace_back(v);
  }
  return out;
}

}  // namespace probes
