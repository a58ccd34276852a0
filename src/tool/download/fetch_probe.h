// The HTTP fetch probe: one GET of a URL, recorded as a finding with the
// request as sent, the redirects, the response status and headers, the body
// size, the phase times and the connection it came over.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "download/parse_headers.h"
#include "net/transport.h"
#include "probes/latency_probe.h"
#include "probes/run_context.h"
#include "record/section.h"

namespace download {

// The transport of one fetch: 10 s to set up the connection (name lookup
// included), 10 s from the request being written to the response header, no
// limit on the body; gzip asked for and inflated only for http; a server
// certificate valid for the URL's host or for the Host override; no proxy,
// unless `via_proxy`: then the one the environment names (http_proxy,
// https_proxy, all_proxy, no_proxy, as libcurl reads them).
net::TransportOptions FetchTransportOptions(bool isHttps, bool via_proxy = false);

// A fetch aimed at another server than its URL names (-from): the request
// goes out for `named_url` (the URL with its own host name, which TLS sends
// as the server name) over a connection to `address` ("host", "host:port",
// "[v6]:port"; its port, when given, replaces the URL's). The certificate
// may name the URL's host, the Host override or the address.
struct AimedAt {
  std::string named_url;
  std::string address;
  std::string given;  // the address as the user gave it: the section's title names it
};

// What a fetch does beside the GET itself.
struct FetchMode {
  const AimedAt* aim = nullptr;  // not owned; null: the URL's own server
  // Where the body is kept (-o), through a temporary file that replaces it
  // once the body is complete; empty: nowhere.
  std::string outfile;
  // Latency under load (probes/latency_probe.h): when set, the fetch
  // times connects made with it (the run's tcp_connect in the program) to the
  // address and port its body comes from, kIdleSamples before the request
  // and one every `latency_interval` while the body arrives, and records
  // their medians.
  probes::LatencyProbe::ConnectFn latency_connect;
  std::chrono::milliseconds latency_interval = probes::LatencyProbe::kLoadedInterval;
  // The clock of the fetch's own times (time to the response header, the
  // latency samples); the run's monotonic clock when empty.
  probes::LatencyProbe::Clock clock;
  // doCurlTest only: through the proxy of the environment.
  bool via_proxy = false;
  // doCurlTest only: the address family the connection is held to; the
  // finding records it ("ipv4", "ipv6").
  net::TransportOptions::Family family = net::TransportOptions::Family::kAny;
  // The comparison's bound: the body is read up to kFamilyBoundBytes or for
  // kFamilyBoundTime (on the fetch's clock, from the start of the
  // exchange), whichever comes first; the fetch then stops, and its figures
  // are those of what was read (record::Fetch::stopped_at_bound_ms).
  bool bounded = false;
};

// The bound of the fetches that compare the address families: enough to
// measure a path, little enough that the comparison costs a bounded time.
inline constexpr int64_t kFamilyBoundBytes = int64_t{4} << 20;
inline constexpr std::chrono::seconds kFamilyBoundTime{20};
// The Range of the first kFamilyBoundBytes.
inline constexpr std::string_view kFamilyBoundRange = "bytes=0-4194303";

// Whether a family fetch asks for the first kFamilyBoundBytes by Range
// instead of stopping itself: when the general download declared a larger
// body (`content_length`, -1 when unknown) and the server takes ranges
// (its Accept-Ranges, `accept_ranges`, names "bytes").
bool AskFirstBytesByRange(int64_t content_length, std::string_view accept_ranges);

// How much of an HTML body a fetch keeps (record::Fetch::body_head).
inline constexpr size_t kBodyHeadBytes = 4096;

struct FetchOutcome {
  // The body's byte count, or 0 when any step failed, saving included.
  int64_t bytes = 0;
  // The exchange failed before any HTTP response arrived (refused,
  // unreachable, no name, TLS, no answer in time): the case a proxy may get
  // around. Not set when a redirect came back (a redirect loop is the
  // server's answer), nor for a URL that could not be requested at all.
  bool failed_before_response = false;
  // The response's declared body length (-1: unknown or no response) and
  // its Accept-Ranges value.
  int64_t content_length = -1;
  std::string accept_ranges;
};

// GETs `url` through a new transport of `ctx` (FetchTransportOptions) and
// records the fetch in `ctx`'s record as a finding of `section`. `host`, when not empty, goes in the
// Host header while the connection goes to the URL's host and port (or to
// `mode.aim`'s address, when given: `url` is then what the report shows).
// Sends User-Agent "Korvanix/1.0", Accept "*/*", then the first value of
// each name in `extra` (replacing those two where named); a "Host" in
// `extra` becomes the host override instead. Each redirect followed is
// recorded (shown as "\n> Redirected: STATUS => LOCATION"); server text is
// made safe and Set-Cookie values are masked. After a body that broke off,
// the figures of what arrived are recorded too. The body is streamed:
// counted as it arrives (after inflating) and, when `mode.outfile` is not
// empty, saved to it. The first kBodyHeadBytes of an HTML body (Content-Type text/html
// or application/xhtml+xml) are kept in the finding's body_head, as
// received after inflating. Credentials (URL password, Authorization,
// Proxy-Authorization, Cookie) are sent as given but recorded masked.
FetchOutcome doCurlTest(const probes::RunContext& ctx, record::Section section, const std::string& host,
                        const std::string& url, bool isHttps, const HeaderSet& extra, const FetchMode& mode = {});

// doCurlTest over a given transport (`mode.via_proxy` is the transport's
// business then).
FetchOutcome doCurlWith(const probes::RunContext& ctx, net::Transport& transport, record::Section section,
                        const std::string& host, const std::string& url, const HeaderSet& extra,
                        const FetchMode& mode = {});

}  // namespace download
