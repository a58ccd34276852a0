#include "download/fetch_probe.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>

#include "base/server_text.h"
#include "net/request.h"
#include "net/url.h"
#include "platform/console.h"
#include "platform/output_file.h"
#include "platform/progress.h"
#include "probes/redact.h"
#include "report/buffer.h"
#include "report/incomplete_body.h"

namespace download {
namespace {

using Clock = std::chrono::steady_clock;

std::string Join(const std::vector<std::string>& values) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += "; ";
    out += values[i];
  }
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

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

// Receives the response: writes its status and headers when they arrive,
// then counts the body and passes it on to the output file, if any.
class Fetch final : public net::ResponseHandler {
 public:
  Fetch(const std::string& outfile, Clock::time_point start) : outfile_(outfile), start_(start) {}

  // Everything the server wrote is made safe before it reaches the report;
  // session cookies it hands out are secrets like the ones sent.
  void OnResponse(const net::Response& resp) override {
    header_at_ = Clock::now();
    std::string text = "\n> Status: " + base::SanitizeServerText(resp.status);
    for (const auto& [name, values] : resp.header.entries()) {
      text += "\n> " + base::SanitizeServerText(name) + ": ";
      text += EqualFold(TrimBlanks(name), "Set-Cookie") ? std::string(probes::kMask)
                                                        : base::SanitizeServerText(Join(values));
    }
    text += "\n\n[ Statistics ]";
    report::buf().Append(text);
    in_flight_ = std::make_unique<report::BodyInFlight>(start_);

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
    report::buf().Append("\n> Redirected: " + base::SanitizeServerText(resp.status) + " => " +
                         ShownLocation(resp.header.Get("Location")));
  }

  void OnWireProgress(int64_t wire_bytes) override {
    wire_ = wire_bytes;
    if (in_flight_) in_flight_->Update(bytes_, wire_);
  }

  base::Error OnBody(std::string_view chunk) override {
    bytes_ += static_cast<int64_t>(chunk.size());
    if (in_flight_) in_flight_->Update(bytes_, wire_);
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

  void EndProgress() {
    progress_.reset();
    in_flight_.reset();
  }

  Clock::time_point header_at() const { return header_at_; }
  int64_t bytes() const { return bytes_; }

 private:
  const std::string& outfile_;
  const Clock::time_point start_;
  Clock::time_point header_at_;
  int64_t bytes_ = 0;
  int64_t wire_ = 0;  // as far as the transport tells
  std::unique_ptr<report::BodyInFlight> in_flight_;
  std::unique_ptr<platform::TransferProgress> progress_;
  std::unique_ptr<platform::OutputFile> file_;  // discarded unless committed
  base::Error save_err_;
};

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

std::string PhaseLines(const net::Timings& t, int64_t body_bytes, bool https, int64_t wire_bytes) {
  using std::chrono::microseconds;
  // libcurl measures every phase from the start of the exchange; each line
  // shows the phase's own share of it.
  auto ms = [](microseconds d) { return std::to_string(std::max<int64_t>(0, d.count()) / 1000) + " ms"; };
  std::string out;
  out += "> Name Lookup: " + ms(t.name_lookup) + "\n";
  out += "> Connect: " + ms(t.connect - t.name_lookup) + "\n";
  if (https) out += "> TLS Handshake: " + ms(t.tls_handshake - t.connect) + "\n";
  out += "> Transfer Time: " + ms(t.total) + "\n";
  // The speed of the link: what came over the wire, not what it inflated to.
  const int64_t wire = wire_bytes > 0 ? wire_bytes : body_bytes;
  const int64_t us = t.total.count();
  out += "> Average Speed: " + std::to_string(us > 0 ? wire * 1000000 / us / 1024 : 0) + " KB/s\n";
  if (wire != body_bytes) out += "> Bytes on the wire: " + std::to_string(wire) + " bytes\n";
  return out;
}

int64_t doCurlTest(std::string_view testname, const std::string& host, const std::string& url, bool isHttps,
                   const HeaderSet& extra, const std::string& outfile, const AimedAt* aim) {
  report::printBanner(testname);
  return doCurl(host, url, isHttps, extra, outfile, aim);
}

int64_t doCurl(const std::string& host, const std::string& url, bool isHttps, const HeaderSet& extra,
               const std::string& outfile, const AimedAt* aim) {
  // A new transport for every fetch: no connection is reused from an earlier
  // one.
  std::shared_ptr<net::Transport> t = net::NewCurlTransport(FetchTransportOptions(isHttps));
  return doCurlWith(*t, host, url, extra, outfile, aim);
}

int64_t doCurlWith(net::Transport& transport, const std::string& host_override, const std::string& url,
                   const HeaderSet& extra, const std::string& outfile, const AimedAt* aim) {
  report::Buffer& b = report::buf();
  if (base::Result<net::Url> u = net::ParseUrl(url); !u.ok()) {
    b.Append("\nMake new request failed => " + probes::MaskUrlPasswords(u.error().message()));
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
    if (EqualFold(TrimBlanks(name), "Host")) {
      if (!TrimBlanks(values.front()).empty()) host = std::string(TrimBlanks(values.front()));
      continue;
    }
    req.header.Set(name, values.front());
  }
  req.host = host;

  std::string text = "\n[ Request Info ]";
  text += "\nGET " + probes::MaskUrlPassword(url) + " HTTP/1.1";
  for (const auto& [name, values] : req.header.entries()) {
    text += "\n> " + name + ": ";
    text += probes::IsSecretHeader(name) ? std::string(probes::kMask) : Join(values);
  }
  if (!host.empty()) text += "\n> Host: " + host;
  text += "\n\n[ Response Info ]";
  b.Append(text);

  const Clock::time_point start = Clock::now();
  Fetch fetch(outfile, start);
  net::RoundTripResult rt = transport.RoundTrip(req, fetch);
  fetch.EndProgress();
  if (!rt.got_response) {
    b.Append("\nGet Response error => " + probes::MaskUrlPasswords(rt.err.message()));
    return 0;
  }
  const bool broken = rt.err.failed();
  if (broken) {
    b.Append("\nRead from body failed => " + probes::MaskUrlPasswords(rt.err.message()));
    // The figures of what did arrive follow: a slow or broken link is what
    // the report is for. A transport that measured nothing gets the time
    // taken here.
    if (rt.timings.total.count() <= 0)
      rt.timings.total = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  }

  const auto spent = std::chrono::duration_cast<std::chrono::nanoseconds>(fetch.header_at() - start).count();
  b.Append("\n> Bytes read from body: " + std::to_string(fetch.bytes()) + " bytes");
  b.Append("\n> Time Elapsed: " + std::to_string(spent / 1000000) + " ms\n");
  b.Append(PhaseLines(rt.timings, fetch.bytes(), net::ParseUrl(url)->scheme == "https", rt.wire_body_bytes));
  if (broken) return 0;  // the partial output file goes with `fetch`
  if (outfile.empty()) return fetch.bytes();
  if (base::Error err = fetch.Save(); err.failed()) {
    platform::OutLine("Error: Write data to output file failed => " + err.message());
    return 0;
  }
  return fetch.bytes();
}

}  // namespace download
