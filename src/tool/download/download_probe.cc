#include "download/download_probe.h"

#include <optional>
#include <vector>

#include "download/fetch_probe.h"
#include "download/target_url.h"
#include "net/host_address.h"
#include "net/url.h"
#include "platform/console.h"
#include "probes/base_info.h"
#include "probes/command_batch.h"
#include "probes/command_runner.h"
#include "probes/command_table.h"
#include "probes/dual_stack.h"
#include "probes/proxy_choice.h"
#include "record/record.h"

namespace download {
namespace {

// The range download asks for the two bytes at offsets 511999 and 512000,
// and is made only after a download of at least this many bytes.
constexpr int64_t kRangeThreshold = 512000;
constexpr std::string_view kRangeValue = "bytes=511999-512000";

// A host with a port (an -from address, a host setting) is pinged by its
// name alone: ping takes no port.
probes::CmdSpec PingSpec(const probes::CommandTable& commands, const std::string& host_or_address) {
  return commands.Ping(net::HostWithoutPort(host_or_address));
}

// The commands run side by side; their sections keep this order. A host
// with both families is pinged over each, IPv4 first, where its one ping
// stood.
void RunNetworkCommands(const probes::RunContext& ctx, const probes::CommandTable& commands, const std::string& host,
                        bool both_families) {
  const settings::Settings& s = ctx.settings;
  std::vector<probes::CmdSpec> cmds;
  if (both_families) {
    cmds = {commands.PingOver(host, false), commands.PingOver(host, true)};
  } else {
    cmds = {PingSpec(commands, host)};
  }
  for (probes::CmdSpec c : {PingSpec(commands, s.origin_download_host), PingSpec(commands, s.public_ping_host),
                            commands.Route(host), commands.Lookup(host)})
    cmds.push_back(std::move(c));
  probes::RunCommandsSideBySide(ctx, cmds);
}

void AddRange(HeaderSet& hs) { hs["Range"].emplace_back(kRangeValue); }

// The main download of a run measures latency under load on its way, with
// the run's connects.
FetchMode Measured(const probes::RunContext& ctx, const AimedAt* aim = nullptr) {
  FetchMode m;
  m.aim = aim;
  m.latency_connect = ctx.tcp_connect;
  return m;
}

// After a main download that got no HTTP response at all (a redirect is
// one), when the environment names a proxy for its URL (which the user's other programs take, and the probes do
// not): the same request once more through it, so that a network that lets
// only the proxy out shows as such. `url` is the one the report shows; the
// proxy is asked for it directly (an -from address included), with the same
// headers and Host override. Nothing is saved and no range download follows.
void DownloadViaProxy(const probes::RunContext& ctx, const FetchOutcome& main, const std::string& host,
                      const std::string& url, bool isHttps, const HeaderSet& hs) {
  // Only when libcurl would really take a proxy for this URL (its scheme's
  // variable set, no_proxy not naming the host): otherwise the "proxy" fetch
  // would go direct and only repeat the first.
  if (!main.failed_before_response) return;
  base::Result<net::Url> parsed = net::ParseUrl(url);
  if (!parsed.ok() || !probes::UsesProxy(parsed->scheme, parsed->host, probes::ProxyEnvironment::FromProcess())) return;
  FetchMode m;
  m.via_proxy = true;
  doCurlTest(ctx, record::Section::kDownloadViaProxy, host, url, isHttps, hs, m);
}

// The same request as the general download, once held to IPv4 and once to
// IPv6, when the host has both: which family is broken or slow. Each reads
// at most the bound, by Range where the server takes one, and saves
// nothing.
void DownloadPerFamily(const probes::RunContext& ctx, const FetchOutcome& main, const Target& t, const std::string& url,
                       const HeaderSet& hs) {
  HeaderSet bounded = hs;
  if (AskFirstBytesByRange(main.content_length, main.accept_ranges))
    bounded["Range"] = {std::string(kFamilyBoundRange)};
  using F = net::TransportOptions::Family;
  for (const auto& [section, family] :
       {std::pair{record::Section::kDownloadOverIpv4, F::kV4}, std::pair{record::Section::kDownloadOverIpv6, F::kV6}}) {
    // Written like the general download, latency under load included.
    FetchMode m = Measured(ctx);
    m.family = family;
    m.bounded = true;
    doCurlTest(ctx, section, t.host_header, url, t.isHttps, bounded, m);
  }
}

}  // namespace

void TestDownload(const probes::RunContext& ctx, const std::string& testUrl, bool src, const std::string& addr,
                  const std::string& outfile, std::optional<HeaderSet> extra) {
  base::Result<Target> target = ResolveTarget(testUrl);
  if (!target.ok()) {
    platform::OutLine("Invalid url format, Please check again.");
    return;
  }
  base::Result<net::Address> address = addr.empty() ? net::Address{} : net::ParseAddress(addr);
  if (!address.ok()) {
    platform::OutLine("Error: Invalid server address (option -from) => " + addr + ": " + address.error().message());
    return;
  }
  const Target& t = *target;
  HeaderSet hs = extra ? std::move(*extra) : HeaderSet{};

  // The URL's own host only: -src and -from name another server.
  const bool both_families =
      addr.empty() && !src && probes::HasBothFamilies(t.domain, ctx.resolve_addresses, ctx.has_route);

  const probes::CommandTable commands = probes::SystemCommands();
  platform::OutLine("Testing network condition ..");
  RunNetworkCommands(ctx, commands, t.domain, both_families);

  platform::OutLine("Testing download ..");
  // -from aims the downloads at the address (pinged first), -src at the
  // origin host; one sequence of downloads follows either way.
  std::optional<AimedAt> aim;
  std::string url;
  if (!addr.empty()) {
    const probes::CmdSpec ping = PingSpec(commands, addr);
    probes::doCmdTest(ctx, ping.section, ping.cmdname, ping.arg);
    url = ReplaceHost(t.url, addr);
    // The request keeps the URL's own name, for TLS's server name, while the
    // connection goes to the address.
    aim = AimedAt{t.url, address->port.empty() ? address->host : address->host + ":" + address->port, addr};
  } else {
    url = src ? ReplaceHost(t.url, ctx.settings.origin_download_host) : t.url;
  }
  const AimedAt* at = aim ? &*aim : nullptr;

  // Only the main download saves the body: the range download's two bytes
  // must not replace it.
  FetchMode main_mode = Measured(ctx, at);
  main_mode.outfile = outfile;
  const FetchOutcome main = doCurlTest(ctx, at ? record::Section::kDownloadFrom : record::Section::kGeneralDownload,
                                       t.host_header, url, t.isHttps, hs, main_mode);
  if (both_families) DownloadPerFamily(ctx, main, t, url, hs);
  DownloadViaProxy(ctx, main, t.host_header, url, t.isHttps, hs);
  if (main.bytes < kRangeThreshold) return;
  AddRange(hs);
  FetchMode range;
  range.aim = at;
  // Without -from, no Host override: with -src the request names the origin
  // host.
  doCurlTest(ctx, at ? record::Section::kRangeDownloadFrom : record::Section::kRangeDownload, at ? t.host_header : "",
             url, t.isHttps, hs, range);
}

}  // namespace download
