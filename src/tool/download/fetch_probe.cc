#include "download/fetch_probe.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "base/server_text.h"
#include "base/strings.h"
#include "net/request.h"
#include "net/url.h"
#include "platform/console.h"
#include "platform/output_file.h"
#include "platform/progress.h"
#include "probes/redact.h"

namespace download {
namespace {

using Clock = std::chrono::steady_clock;

// A redirect target as the report shows it: made safe, password masked
// (also in a scheme-relative "//user:pw@host/" target).
std::string ShownLocation(std::string_view location) {
  std::string safe = base::SanitizeServerText(location);
  if (safe.starts_with("//")) return probes::MaskUrlPasswords("x:" + safe).substr(2);
  return probes::MaskUrlPasswords(safe);
}

// Whether a body of this Content-Type is a page (a login or block page in
// the place of a file): its head is kept.
bool IsHtml(std::string_view content_type) {
  std::string_view media = base::TrimBlanks(content_type.substr(0, content_type.find(';')));
  return base::EqualFold(media, "text/html") || base::EqualFold(media, "application/xhtml+xml");
}

// Receives the response: records its status and headers when they arrive,
// then counts the body into the finding and passes it on to the output file,
// if any. The finding follows the counts, so a report taken mid-body (time
// limit, interrupt) knows how far the download got.
class Fetch final : public net::ResponseHandler {
 public:
  Fetch(record::Recorder& rec, size_t at, const FetchMode& mode, const probes::LatencyProbe::Clock& clock,
        Clock::time_point start)
      : outfile_(mode.outfile), rec_(rec), at_(at), mode_(mode), clock_(clock), start_(start) {}
  ~Fetch() override { EndLatency(); }

  // The idle samples go to the node of this connection, unless it is the
  // one measured already (a kept connection, or a redirect to the same
  // address): after redirects the body comes over the last connection, so
  // the samples of an earlier node are dropped.
  void OnConnected(const std::string& ip, int port) override {
    if (!mode_.latency_connect || ip.empty() || port <= 0 || port > 65535) return;
    if (probe_ && ip == probe_ip_ && port == probe_port_) return;
    const auto start = clock_();
    probe_ = std::make_unique<probes::LatencyProbe>(ip, static_cast<uint16_t>(port), mode_.latency_connect, clock_,
                                                    mode_.latency_interval);
    probe_ip_ = ip;
    probe_port_ = port;
    probe_->MeasureIdle();
    in_hook_ += clock_() - start;
    const std::optional<double> idle = probe_->IdleMs();
    rec_.Edit<record::Fetch>(at_, [&](record::Fetch& f) { f.latency_idle_ms = idle; });
  }

  // Everything the server wrote is made safe before it reaches the record;
  // session cookies it hands out are secrets like the ones sent.
  void OnResponse(const net::Response& resp) override {
    header_at_ = clock_();
    record::Response r;
    r.status_code = resp.status_code;
    r.status = base::SanitizeServerText(resp.status);
    r.content_length = resp.content_length;
    for (const auto& [name, values] : resp.header.entries()) {
      r.headers.push_back({base::SanitizeServerText(name), base::EqualFold(base::TrimBlanks(name), "Set-Cookie")
                                                               ? std::string(probes::kMask)
                                                               : base::SanitizeServerText(base::Join(values, "; "))});
    }
    content_length_ = resp.content_length;
    accept_ranges_ = base::SanitizeServerText(resp.header.Get("Accept-Ranges"));
    rec_.Edit<record::Fetch>(at_, [&](record::Fetch& f) { f.response = std::move(r); });
    keep_head_ = IsHtml(resp.header.Get("Content-Type"));

    progress_ = std::make_unique<platform::TransferProgress>("Downloading", resp.content_length);
    if (!outfile_.empty()) {
      auto f = platform::OutputFile::Create(outfile_);
      if (f.ok()) {
        file_ = std::move(f).value();
      } else {
        save_err_ = f.error();
      }
    }
  }

  void OnRedirect(const net::Response& resp) override {
    record::Redirect r{base::SanitizeServerText(resp.status), ShownLocation(resp.header.Get("Location"))};
    rec_.Edit<record::Fetch>(at_, [&](record::Fetch& f) { f.redirects.push_back(std::move(r)); });
    ++redirects_;
  }

  void OnWireProgress(int64_t wire_bytes) override {
    wire_ = wire_bytes;
    rec_.Edit<record::Fetch>(at_, [this](record::Fetch& f) { f.wire_bytes = wire_; });
  }

  base::Error OnBody(std::string_view chunk) override {
    // Only the final response's body arrives here: the load to sample under.
    if (probe_ && !chunk.empty()) probe_->StartLoaded();
    // A bounded fetch reads no byte past the bound.
    if (mode_.bounded && bytes_ + static_cast<int64_t>(chunk.size()) > kFamilyBoundBytes)
      chunk = chunk.substr(0, static_cast<size_t>(kFamilyBoundBytes - bytes_));
    bytes_ += static_cast<int64_t>(chunk.size());
    // Only the first chunks of a page add to its head.
    if (keep_head_ && head_.size() < kBodyHeadBytes) {
      head_.append(chunk.substr(0, kBodyHeadBytes - head_.size()));
      rec_.Edit<record::Fetch>(at_, [this](record::Fetch& f) {
        f.body_bytes = bytes_;
        f.body_head = head_;
      });
    } else {
      rec_.Edit<record::Fetch>(at_, [this](record::Fetch& f) { f.body_bytes = bytes_; });
    }
    if (progress_) progress_->Add(static_cast<int64_t>(chunk.size()));
    // A failed save does not stop the count: the statistics of the section
    // stay those of the whole body, and the save is reported at the end.
    if (file_) {
      save_err_ = file_->Write(chunk);
      if (save_err_.failed()) file_.reset();
    }
    // A body that ends exactly at the bound (the Range of the first 4 MiB)
    // is read whole.
    const bool more = content_length_ < 0 || bytes_ < content_length_;
    if (mode_.bounded && more) {
      const Clock::duration spent = clock_() - start_;
      if (bytes_ >= kFamilyBoundBytes || spent >= kFamilyBoundTime) {
        stopped_ms_ = std::chrono::duration_cast<std::chrono::milliseconds>(spent).count();
        return base::Error::New("stopped at the comparison's bound");
      }
    }
    return {};
  }

  // Finishes the save after a complete body.
  base::Error Save() {
    if (save_err_.failed()) return save_err_;
    if (!file_) return {};
    base::Error err = file_->Commit();
    file_.reset();
    return err;
  }

  void EndProgress() { progress_.reset(); }

  // Once the exchange has ended: stops the loaded sampling (waiting for a
  // connect in flight) and gives the loaded median.
  std::optional<double> EndLatency() {
    if (!probe_) return std::nullopt;
    probe_->StopLoaded();
    return probe_->LoadedMs();
  }

  Clock::time_point start() const { return start_; }
  Clock::time_point header_at() const { return header_at_; }
  // The time spent taking idle samples inside the transport's hook.
  Clock::duration in_hook() const { return in_hook_; }
  int64_t bytes() const { return bytes_; }
  int redirects() const { return redirects_; }
  // Set when the fetch stopped itself at the comparison's bound: the time
  // from the start of the exchange, in milliseconds.
  std::optional<int64_t> stopped_ms() const { return stopped_ms_; }
  int64_t content_length() const { return content_length_; }
  const std::string& accept_ranges() const { return accept_ranges_; }

 private:
  const std::string& outfile_;
  record::Recorder& rec_;
  const size_t at_;
  const FetchMode& mode_;
  const probes::LatencyProbe::Clock& clock_;
  const Clock::time_point start_;
  Clock::time_point header_at_;
  std::optional<int64_t> stopped_ms_;
  int64_t content_length_ = -1;
  std::string accept_ranges_;
  // Latency under load: the node measured and its probe.
  std::unique_ptr<probes::LatencyProbe> probe_;
  std::string probe_ip_;
  int probe_port_ = 0;
  Clock::duration in_hook_{0};
  int64_t bytes_ = 0;
  int64_t wire_ = 0;  // as far as the transport tells
  int redirects_ = 0;
  bool keep_head_ = false;  // the response is a page
  std::string head_;        // its first kBodyHeadBytes
  std::unique_ptr<platform::TransferProgress> progress_;
  std::unique_ptr<platform::OutputFile> file_;  // discarded unless committed
  base::Error save_err_;
};

// The GET of a fetch: for `url` (or the aim's named URL, over a
// connection to its address), User-Agent and Accept, then the first value of
// each name in `extra`; a Host among them replaces `host_override` as the
// request's Host.
net::Request FetchRequest(const std::string& url, const AimedAt* aim, const std::string& host_override,
                          const HeaderSet& extra) {
  net::Request req;
  req.method = "GET";
  req.url = aim != nullptr ? aim->named_url : url;
  if (aim != nullptr) req.connect_to = aim->address;
  req.host = host_override;
  req.header.Set("User-Agent", "Korvanix/1.0");
  req.header.Set("Accept", "*/*");
  for (const auto& [name, values] : extra) {
    if (values.empty()) continue;
    // A Host the user names is the host override: the one Host line sent
    // and listed.
    if (base::EqualFold(base::TrimBlanks(name), "Host")) {
      if (!base::TrimBlanks(values.front()).empty()) req.host = std::string(base::TrimBlanks(values.front()));
      continue;
    }
    req.header.Set(name, values.front());
  }
  return req;
}

// The request headers as the finding lists them: secrets masked.
std::vector<record::Header> ListedHeaders(const net::Headers& header) {
  std::vector<record::Header> listed;
  for (const auto& [name, values] : header.entries()) {
    listed.push_back({name, probes::IsSecretHeader(name) ? std::string(probes::kMask) : base::Join(values, "; ")});
  }
  return listed;
}

record::Timings ToRecord(const net::Timings& t) {
  return record::Timings{t.name_lookup.count(), t.connect.count(), t.tls_handshake.count(), t.start_transfer.count(),
                         t.total.count()};
}

std::optional<record::Peer> ToRecord(const net::Connection& c) {
  if (c.remote_ip.empty()) return std::nullopt;
  record::Peer p;
  p.ip = c.remote_ip;
  p.port = c.remote_port;
  p.http_version = c.http_version;
  p.redirects = c.redirects;
  if (!c.tls_version.empty()) {
    p.tls = record::Tls{c.tls_version, c.tls_cipher, c.cert_subject, c.cert_issuer, c.cert_expiry};
  }
  return p;
}

std::string FailureName(net::RoundTripResult::Failure f) {
  using F = net::RoundTripResult::Failure;
  switch (f) {
    case F::kNone:
      return "";
    case F::kNameLookup:
      return "name_lookup";
    case F::kNameLookupTimeout:
      return "name_lookup_timeout";
    case F::kRefused:
      return "refused";
    case F::kConnectTimeout:
      return "connect_timeout";
    case F::kConnect:
      return "connect";
    case F::kTls:
      return "tls";
    case F::kTimeout:
      return "timeout";
    case F::kRedirectLoop:
      return "redirect_loop";
    case F::kOther:
      break;
  }
  return "other";
}

std::string FamilyName(net::TransportOptions::Family f) {
  switch (f) {
    case net::TransportOptions::Family::kV4:
      return "ipv4";
    case net::TransportOptions::Family::kV6:
      return "ipv6";
    case net::TransportOptions::Family::kAny:
      break;
  }
  return "";
}

// The finding of a fetch whose URL cannot be requested at all.
record::Fetch UnrequestedFinding(record::Section section, const FetchMode& mode, record::Time at,
                                 const base::Error& why) {
  record::Fetch f;
  f.section = section;
  if (mode.aim != nullptr) f.from = mode.aim->given;
  f.started = at;
  f.request_error = probes::MaskUrlPasswords(why.message());
  f.done = true;
  f.ended = at;
  return f;
}

// The finding of a fetch as it starts: what is asked, secrets masked.
record::Fetch StartedFinding(record::Section section, record::Time started, const std::string& url,
                             const net::Request& req, const FetchMode& mode, bool https) {
  record::Fetch finding;
  finding.section = section;
  if (mode.aim != nullptr) finding.from = mode.aim->given;
  finding.started = started;
  finding.url = probes::MaskUrlPassword(url);
  if (mode.aim != nullptr) finding.aimed_at = mode.aim->address;
  finding.family = FamilyName(mode.family);
  finding.host_override = req.host;
  finding.https = https;
  finding.request_headers = ListedHeaders(req.header);
  return finding;
}

// What one exchange of a fetch gave.
struct Exchanged {
  net::RoundTripResult rt;
  Clock::duration took{};  // on the fetch's clock, from its start
  record::Time ended{};
  std::optional<double> loaded_ms;  // latency under load
};

// Completes the finding of a fetch that brought a response (whole, broken
// off, or stopped at the comparison's bound) and saves the body to
// the mode's output file, when named, if it came whole.
FetchOutcome RecordResponse(record::Recorder& rec, size_t at, Fetch& fetch, Exchanged& ex, const FetchMode& mode) {
  net::RoundTripResult& rt = ex.rt;
  // A stop at the comparison's bound is this side's choice, not a broken
  // body.
  std::optional<int64_t> stopped = fetch.stopped_ms();
  // A body the transport ended at the bound's time (its total limit) stops
  // there too.
  if (mode.bounded && rt.err.failed() && !stopped && ex.took >= kFamilyBoundTime)
    stopped = std::chrono::duration_cast<std::chrono::milliseconds>(ex.took).count();
  const bool broken = rt.err.failed() && !stopped;
  // The figures of what did arrive follow a broken body too: a slow or
  // broken link is what the report is for. A transport that measured
  // nothing gets the time taken here.
  if (broken && rt.timings.total.count() <= 0)
    rt.timings.total = std::chrono::duration_cast<std::chrono::microseconds>(ex.took);

  // The idle samples are taken in the transport's connection hook, after
  // the connection is set up and before the request goes out, while the
  // exchange's clock runs on. Their time is taken out of every figure that
  // spans the hook (time to the response header, first byte, total), so
  // that those stay the server's and the path's alone; the phases before
  // the hook (name lookup, connect, TLS) never held it.
  const auto in_hook = std::chrono::duration_cast<std::chrono::microseconds>(fetch.in_hook());
  auto without_hook = [&](std::chrono::microseconds t) { return std::max(t - in_hook, std::chrono::microseconds(0)); };
  rt.timings.start_transfer = without_hook(rt.timings.start_transfer);
  rt.timings.total = without_hook(rt.timings.total);
  const auto spent =
      without_hook(std::chrono::duration_cast<std::chrono::microseconds>(fetch.header_at() - fetch.start()));

  base::Error save_err = broken || mode.outfile.empty() ? base::Error() : fetch.Save();
  rec.Edit<record::Fetch>(at, [&](record::Fetch& f) {
    f.done = true;
    f.ended = ex.ended;
    if (broken) f.error = probes::MaskUrlPasswords(rt.err.message());
    f.body_bytes = fetch.bytes();
    f.wire_bytes = rt.wire_body_bytes;
    f.time_to_header_ms = spent.count() / 1000;
    f.timings = ToRecord(rt.timings);
    f.peer = ToRecord(rt.conn);
    f.latency_loaded_ms = ex.loaded_ms;
    f.stopped_at_bound_ms = stopped;
    if (save_err.failed()) f.save_error = save_err.message();
  });
  if (broken) return {0, false, fetch.content_length(), fetch.accept_ranges()};  // the partial file goes with `fetch`
  if (save_err.failed()) {
    platform::OutLine("Error: Write data to output file failed => " + save_err.message());
    return {0, false, fetch.content_length(), fetch.accept_ranges()};
  }
  return {fetch.bytes(), false, fetch.content_length(), fetch.accept_ranges()};
}

}  // namespace

bool AskFirstBytesByRange(int64_t content_length, std::string_view accept_ranges) {
  if (content_length <= kFamilyBoundBytes) return false;
  // "bytes" among the listed units ("none" says no ranges).
  std::string_view rest = accept_ranges;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    if (base::EqualFold(base::TrimBlanks(rest.substr(0, comma)), "bytes")) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

net::TransportOptions FetchTransportOptions(bool isHttps, bool via_proxy) {
  net::TransportOptions o;
  o.connect_timeout = std::chrono::seconds(10);
  o.response_header_timeout = std::chrono::seconds(10);
  o.transparent_gzip = !isHttps;
  o.accept_override_name = true;
  o.proxy_from_environment = via_proxy;
  o.reuse_connections = true;  // within this fetch's own transport only
  o.max_redirects = 10;
  return o;
}

FetchOutcome doCurlTest(const probes::RunContext& ctx, record::Section section, const std::string& host,
                        const std::string& url, bool isHttps, const HeaderSet& extra, const FetchMode& mode) {
  // A new transport for every fetch: no connection is reused from an earlier
  // one.
  net::TransportOptions o = FetchTransportOptions(isHttps, mode.via_proxy);
  o.family = mode.family;
  // The handler stops as a body chunk comes at or past the bound; a body
  // that stalls is ended by the transport at the bound itself.
  if (mode.bounded) o.total_timeout = kFamilyBoundTime;
  std::shared_ptr<net::Transport> t = ctx.new_transport(o);
  return doCurlWith(ctx, *t, section, host, url, extra, mode);
}

FetchOutcome doCurlWith(const probes::RunContext& ctx, net::Transport& transport, record::Section section,
                        const std::string& host_override, const std::string& url, const HeaderSet& extra,
                        const FetchMode& mode) {
  const probes::LatencyProbe::Clock& clock = mode.clock ? mode.clock : ctx.monotonic;
  record::Recorder& rec = ctx.recorder;
  const record::Time started = ctx.now();
  base::Result<net::Url> parsed = net::ParseUrl(url);
  if (!parsed.ok()) {
    rec.Add(UnrequestedFinding(section, mode, started, parsed.error()));
    return {};
  }
  net::Request req = FetchRequest(url, mode.aim, host_override, extra);
  const size_t at = rec.Add(StartedFinding(section, started, url, req, mode, parsed->scheme == "https"));

  const Clock::time_point start = clock();
  Fetch fetch(rec, at, mode, clock, start);
  Exchanged ex;
  ex.rt = transport.RoundTrip(req, fetch);
  ex.took = clock() - start;
  ex.ended = ctx.now();
  fetch.EndProgress();
  // The loaded sampling ends with the exchange, before the finding is
  // complete.
  ex.loaded_ms = fetch.EndLatency();
  if (!ex.rt.got_response) {
    rec.Edit<record::Fetch>(at, [&](record::Fetch& f) {
      f.done = true;
      f.ended = ex.ended;
      f.error = probes::MaskUrlPasswords(ex.rt.err.message());
      f.failure = FailureName(ex.rt.failure);
      f.tls_verify_result = ex.rt.tls_verify_result;
      f.tried_address = ex.rt.tried_address;
    });
    return {0, fetch.redirects() == 0};
  }
  return RecordResponse(rec, at, fetch, ex, mode);
}

}  // namespace download
