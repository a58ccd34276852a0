#include "probes/base_info.h"

#include <algorithm>
#include <cstdlib>

#include "net/request.h"
#include "net/transport.h"
#include "platform/console.h"
#include "platform/os.h"
#include "probes/addr_patterns.h"
#include "probes/redact.h"
#include "report/buffer.h"
#include "settings/settings.h"

namespace probes {
namespace {

// The echo services are asked with a new transport each time: a 10-second
// limit on setting up the connection, no proxy, no limit on the answer.
base::Result<std::string> Get(const std::string& url) {
  net::TransportOptions opts;
  opts.connect_timeout = std::chrono::seconds(10);
  opts.transparent_gzip = true;
  opts.proxy_from_environment = false;
  std::shared_ptr<net::Transport> t = net::NewCurlTransport(opts);
  net::Request req;
  req.url = url;
  // Any status counts: an error page of the service is its answer too.
  base::Result<net::BufferedResponse> r = net::RoundTripBuffered(*t, req);
  if (!r.ok()) return r.error();
  return std::move(r->body);
}

}  // namespace

base::Result<std::string> getLocalAddr() { return Get("http://" + settings::Get().public_ip_host + "/plain"); }

base::Result<std::string> getDnsResolver() {
  // A fresh name for every run, so that the resolver cannot answer from its
  // cache and has to ask the service's name servers, which see its address.
  base::Result<std::string> page =
      Get("http://" + report::makeId() + "." + settings::Get().resolver_echo_domain + "/resolver");
  if (!page.ok()) return page.error();
  return resolverFromPage(*page);
}

base::Result<std::string> resolverFromPage(std::string_view page) {
  std::string_view m;
  // An IPv4 address wins even when an IPv6 one stands earlier in the page.
  if (FindFirst(regv4(), page, &m)) return std::string(m);
  if (FindFirst(regv6(), page, &m)) return std::string(m);
  return base::Error::New("Cannot found ip in return page");
}

void baseInfo(const std::string& testUrl, const std::vector<std::string>& argv) {
  platform::OutLine("Get base info ..");
  report::printBanner("Base Info");
  report::Buffer& b = report::buf();
  if (!testUrl.empty()) b.Append("\nTest Url: " + MaskUrlPassword(testUrl));

  base::Result<std::string> local = getLocalAddr();
  if (!local.ok()) {
    b.Append("\nGet local addr failed => " + local.error().message());
  } else {
    b.Append("\nLocal addr: " + *local);
  }

  base::Result<std::string> resolver = getDnsResolver();
  if (!resolver.ok()) {
    b.Append("\nGet dns resolver failed => " + resolver.error().message());
  } else {
    b.Append("\nDns resolver: " + *resolver);
  }

  b.Append("\nOperating System: " + std::string(platform::kOsName) + "_" + std::string(platform::kArchName));
  b.Append("\nTesting command: " + MaskedCommandLine(argv));
  for (const std::string& proxy : ProxySettings()) b.Append("\nProxy: " + MaskUrlPassword(proxy));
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
