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
#include "record/run_record.h"

namespace download {
namespace {

using Clock = std::chrono::steady_clock;

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A redirect target as the report shows it: made safe, password masked
// (also in a scheme-relative "//user:pw@host/" target).
std::string ShownLocation(std::string_view location) {
  std::string safe = base::SanitizeServerText(location);
  if (safe.starts_with("//")) return probes::MaskUrlPasswords("x:" + safe).substr(2);
  return probes::MaskUrlPasswords(safe);
}

// Receives the response: records its status and headers when they arrive,
// then counts the body into the finding and passes it on to the output file,
// if any. The finding follows the counts, so a report taken mid-body (time
// limit, interrupt) knows how far the download got.
class Fetch final : public net::ResponseHandler {
 public:
  Fetch(const std::string& outfile, record::Recorder& rec, size_t at) : outfile_(outfile), rec_(rec), at_(at) {}

  // Everything the server wrote is made safe before it reaches the record;
  // session cookies it hands out are secrets like the ones sent.
  void OnResponse(const net::Response& resp) override {
    header_at_ = Clock::now();
    record::Response r;
    r.status_code = resp.status_code;
    r.status = base::SanitizeServerText(resp.status);
    r.content_length = resp.content_length;
    for (const auto& [name, values] : resp.header.entries()) {
      r.headers.push_back({base::SanitizeServerText(name), base::EqualFold(TrimBlanks(name), "Set-Cookie")
                                                               ? std::string(probes::kMask)
                                                               : base::SanitizeServerText(base::Join(values, "; "))});
    }
    rec_.Edit<record::Fetch>(at_, [&](record::Fetch& f) { f.response = std::move(r); });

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
  }

  void OnWireProgress(int64_t wire_bytes) override {
    wire_ = wire_bytes;
    rec_.Edit<record::Fetch>(at_, [this](record::Fetch& f) { f.wire_bytes = wire_; });
  }

  base::Error OnBody(std::string_view chunk) override {
    bytes_ += static_cast<int64_t>(chunk.size());
    rec_.Edit<record::Fetch>(at_, [this](record::Fetch& f) { f.body_bytes = bytes_; });
    if (progress_) progress_->Add(static_cast<int64_t>(chunk.size()));
    // A failed save does not stop the count: the statistics of the section
    // stay those of the whole body, and the save is reported at the end.
    if (file_) {
      save_err_ = file_->Write(chunk);
      if (save_err_.failed()) file_.reset();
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

  Clock::time_point header_at() const { return header_at_; }
  int64_t bytes() const { return bytes_; }

 private:
  const std::string& outfile_;
  record::Recorder& rec_;
  const size_t at_;
  Clock::time_point header_at_;
  int64_t bytes_ = 0;
  int64_t wire_ = 0;  // as far as the transport tells
  std::unique_ptr<platform::TransferProgress> progress_;
  std::unique_ptr<platform::OutputFile> file_;  // discarded unless committed
  base::Error save_err_;
};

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
    case F::kConnect:
      return "connect";
    case F::kTls:
      return "tls";
    case F::kTimeout:
      return "timeout";
    case F::kOther:
      break;
  }
  return "other";
}

}  // namespace

net::TransportOptions FetchTransportOptions(bool isHttps) {
  net::TransportOptions o;
  o.connect_timeout = std::chrono::seconds(10);
  o.response_header_timeout = std::chrono::seconds(10);
  o.transparent_gzip = !isHttps;
  o.accept_override_name = true;
  o.proxy_from_environment = false;
  o.reuse_connections = true;  // within this fetch's own transport only
  o.max_redirects = 10;
  return o;
}

int64_t doCurlTest(std::string_view testname, const std::string& host, const std::string& url, bool isHttps,
                   const HeaderSet& extra, const std::string& outfile, const AimedAt* aim) {
  // A new transport for every fetch: no connection is reused from an earlier
  // one.
  std::shared_ptr<net::Transport> t = net::NewCurlTransport(FetchTransportOptions(isHttps));
  return doCurlWith(*t, testname, host, url, extra, outfile, aim);
}

int64_t doCurlWith(net::Transport& transport, std::string_view testname, const std::string& host_override,
                   const std::string& url, const HeaderSet& extra, const std::string& outfile, const AimedAt* aim) {
  record::Recorder& rec = record::rec();
  record::Fetch finding;
  finding.title = std::string(testname);
  finding.started = std::chrono::system_clock::now();
  base::Result<net::Url> parsed = net::ParseUrl(url);
  if (!parsed.ok()) {
    finding.request_error = probes::MaskUrlPasswords(parsed.error().message());
    finding.done = true;
    finding.ended = finding.started;
    rec.Add(std::move(finding));
    return 0;
  }
  net::Request req;
  req.method = "GET";
  req.url = aim != nullptr ? aim->named_url : url;
  if (aim != nullptr) req.connect_to = aim->address;
  std::string host = host_override;
  req.header.Set("User-Agent", "Korvanix/1.0");
  req.header.Set("Accept", "*/*");
  for (const auto& [name, values] : extra) {
    if (values.empty()) continue;
    // A Host the user names is the host override: the one Host line sent
    // and listed.
    if (base::EqualFold(TrimBlanks(name), "Host")) {
      if (!TrimBlanks(values.front()).empty()) host = std::string(TrimBlanks(values.front()));
      continue;
    }
    req.header.Set(name, values.front());
  }
  req.host = host;

  finding.url = probes::MaskUrlPassword(url);
  if (aim != nullptr) finding.aimed_at = aim->address;
  finding.host_override = host;
  finding.https = parsed->scheme == "https";
  for (const auto& [name, values] : req.header.entries()) {
    finding.request_headers.push_back(
        {name, probes::IsSecretHeader(name) ? std::string(probes::kMask) : base::Join(values, "; ")});
  }
  const size_t at = rec.Add(std::move(finding));

  const Clock::time_point start = Clock::now();
  Fetch fetch(outfile, rec, at);
  net::RoundTripResult rt = transport.RoundTrip(req, fetch);
  fetch.EndProgress();
  const auto ended = std::chrono::system_clock::now();
  if (!rt.got_response) {
    rec.Edit<record::Fetch>(at, [&](record::Fetch& f) {
      f.done = true;
      f.ended = ended;
      f.error = probes::MaskUrlPasswords(rt.err.message());
      f.failure = FailureName(rt.failure);
      f.tls_verify_result = rt.tls_verify_result;
    });
    return 0;
  }
  const bool broken = rt.err.failed();
  // The figures of what did arrive follow a broken body too: a slow or
  // broken link is what the report is for. A transport that measured
  // nothing gets the time taken here.
  if (broken && rt.timings.total.count() <= 0)
    rt.timings.total = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);

  const auto spent = std::chrono::duration_cast<std::chrono::nanoseconds>(fetch.header_at() - start).count();
  base::Error save_err = broken || outfile.empty() ? base::Error() : fetch.Save();
  rec.Edit<record::Fetch>(at, [&](record::Fetch& f) {
    f.done = true;
    f.ended = ended;
    if (broken) f.error = probes::MaskUrlPasswords(rt.err.message());
    f.body_bytes = fetch.bytes();
    f.wire_bytes = rt.wire_body_bytes;
    f.time_to_header_ms = spent / 1000000;
    f.timings = ToRecord(rt.timings);
    f.peer = ToRecord(rt.conn);
    if (save_err.failed()) f.save_error = save_err.message();
  });
  if (broken) return 0;  // the partial output file goes with `fetch`
  if (save_err.failed()) {
    platform::OutLine("Error: Write data to output file failed => " + save_err.message());
    return 0;
  }
  return fetch.bytes();
}

}  // namespace download
