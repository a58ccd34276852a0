#include "diagnosis/rules.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "base/server_text.h"
#include "base/strings.h"
#include "diagnosis/address.h"
#include "diagnosis/evidence_text.h"
#include "net/url.h"

namespace diagnosis {

std::string_view SeverityName(Severity s) {
  switch (s) {
    case Severity::kFault:
      return "fault";
    case Severity::kWarning:
      return "warning";
    case Severity::kOk:
      return "ok";
  }
  return "ok";
}

namespace {

using Findings = std::vector<Finding>;

void Add(Findings& out, std::string code, Severity severity, std::string sentence, std::string evidence) {
  out.push_back({std::move(code), severity, std::move(sentence), std::move(evidence)});
}

bool Has(const Findings& out, std::string_view code) {
  return std::any_of(out.begin(), out.end(), [&](const Finding& f) { return f.code == code; });
}

bool IsLocalName(std::string_view host) {
  std::string h = base::AsciiLower(host);
  if (!h.empty() && h.back() == '.') h.pop_back();
  return h == "localhost" || (h.size() > 10 && h.ends_with(".localhost"));
}

bool HostIsAddress(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return IsIpAddress(host);
}

bool DownloadResponded(const Evidence& e) { return e.download.status.has_value(); }

// The direct download got no response, the fetch through the proxy did.
bool ProxyWorked(const Evidence& e) {
  const Download& d = e.download;
  const ProxyFetch& p = e.proxy_fetch;
  bool direct_failed = d.attempted && !d.status && !d.error.empty();
  return direct_failed && e.proxy_set && p.attempted && p.status && *p.status >= 200 && *p.status <= 399;
}

// --- name resolution ---

void DnsRules(const Evidence& e, Findings& out) {
  if (e.url_host.empty() || HostIsAddress(e.url_host)) return;
  bool lookup_failed = e.url_host_resolved == false;
  if (lookup_failed || e.download.name_lookup_failed) {
    std::vector<std::string> ev;
    if (lookup_failed) {
      std::string s = "lookup: " + (e.dns_status.empty() ? std::string("no answer") : e.dns_status);
      if (!e.dns_server.empty()) s += " from " + AddressText(e.dns_server);
      ev.push_back(s);
    }
    if (e.download.name_lookup_failed) ev.push_back("download: " + e.download.error);
    Add(out, "dns_failure", Severity::kFault,
        "The name " + e.url_host + " does not resolve, so nothing can be downloaded from it.", base::Join(ev, "; "));
    return;
  }
  if (IsLocalName(e.url_host)) return;
  std::vector<std::string> inner;
  for (const std::string& a : e.resolved_addresses) {
    bool own = std::find(e.own_addresses.begin(), e.own_addresses.end(), a) != e.own_addresses.end();
    if (IsPrivateOrReserved(a) && !own) inner.push_back(AddressText(a));
  }
  if (!inner.empty()) {
    std::string ev = "answer " + base::Join(inner, ", ");
    if (!e.dns_server.empty()) ev += " from " + AddressText(e.dns_server);
    Add(out, "dns_private_answer", Severity::kFault,
        "The name " + e.url_host +
            " resolves to a private address: the local DNS answers in the service's place (hijack or split "
            "horizon).",
        ev);
  }
}

// --- where the client, its resolver and the node are ---

bool Differs(std::string_view a, std::string_view b) { return !a.empty() && !b.empty() && !base::EqualFold(a, b); }

void PlaceRules(const Evidence& e, Findings& out) {
  if (!e.public_address.empty() && !e.resolver_address.empty() &&
      (Differs(e.client.isp, e.resolver.isp) || Differs(e.client.country, e.resolver.country))) {
    Add(out, "resolver_off_network", Severity::kWarning,
        "Your DNS resolver is on another network than your connection, so the CDN may pick a node for the wrong "
        "network.",
        "client " + PlaceText(e.public_address, e.client) + "; resolver " + PlaceText(e.resolver_address, e.resolver));
  }
  if (!e.public_address.empty() && !e.node_address.empty() &&
      (Differs(e.client.isp, e.node.isp) || Differs(e.client.region, e.node.region) ||
       Differs(e.client.country, e.node.country))) {
    Add(out, "far_node", Severity::kWarning, "The download came from a node in another network or region than yours.",
        "node " + PlaceText(e.node_address, e.node) + "; client " + PlaceText(e.public_address, e.client));
  }
}

// --- loss and delay ---

bool PingBad(const PingStats& p) {
  return (p.loss_percent && *p.loss_percent >= kLossPercent) || (p.avg_ms && *p.avg_ms >= kHighRttMs);
}
bool PingLoses(const PingStats& p) { return p.loss_percent && *p.loss_percent >= kLossPercent; }

void LossRules(const Evidence& e, Findings& out) {
  struct Target {
    const char* name;
    const std::optional<PingStats>* ping;
  };
  // A host that answers no ping at all while its download got a response
  // filters ICMP: its ping says nothing about the path.
  auto measured = [&](const std::optional<PingStats>& p, bool responded) {
    return p && p->sent > 0 && !(p->received == 0 && responded);
  };
  std::vector<std::string> bad_path;
  bool loses = false;
  bool path_measured = false;
  for (const Target& t : {Target{"URL host", &e.ping_url_host}, Target{"origin", &e.ping_origin}}) {
    bool responded = t.ping == &e.ping_url_host && DownloadResponded(e);
    if (!measured(*t.ping, responded)) continue;
    path_measured = true;
    if (PingBad(**t.ping)) {
      bad_path.push_back(std::string(t.name) + " " + PingText(**t.ping));
      loses = loses || PingLoses(**t.ping);
    }
  }
  bool public_bad = measured(e.ping_public, false) && PingBad(*e.ping_public);
  if (public_bad && (!bad_path.empty() || !path_measured)) {
    std::vector<std::string> ev = {"public host " + PingText(*e.ping_public)};
    ev.insert(ev.end(), bad_path.begin(), bad_path.end());
    Add(out, "local_loss", loses || PingLoses(*e.ping_public) ? Severity::kFault : Severity::kWarning,
        "Packets are lost or delayed on your own network: the public reference host suffers as well.", base::Join(ev, "; "));
  } else if (!bad_path.empty()) {
    std::string ev = base::Join(bad_path, "; ");
    if (e.ping_public) ev += "; public host " + PingText(*e.ping_public);
    Add(out, "path_loss", loses ? Severity::kFault : Severity::kWarning,
        "Packets are lost or delayed on the way to the server, not on your own network.", ev);
  }
}

// --- the connection ---

void ConnectRules(const Evidence& e, Findings& out) {
  const Download& d = e.download;
  if (d.connect_ms && e.ping_url_host && e.ping_url_host->avg_ms && *d.connect_ms > kConnectSlowMs &&
      *d.connect_ms > kConnectSlowFactor * *e.ping_url_host->avg_ms) {
    Add(out, "connect_slow", Severity::kWarning,
        "Opening the connection took far longer than a ping: connection attempts are lost or held up (SYN loss, "
        "firewall).",
        "connect " + MsText(*d.connect_ms) + ", ping avg " + MsText(*e.ping_url_host->avg_ms));
  }
  switch (d.tls_failure) {
    case TlsFailure::kUntrusted:
      if (e.url_host_is_service) {
        Add(out, "tls_untrusted", Severity::kFault,
            "The server presented a certificate from an unknown issuer under the storage service's own name: "
            "something between you and the service presents another certificate.",
            d.tls_detail);
      } else {
        Add(out, "tls_untrusted", Severity::kFault,
            "The server's certificate comes from an issuer this machine does not trust.", d.tls_detail);
      }
      break;
    case TlsFailure::kExpired:
      Add(out, "tls_expired", Severity::kFault,
          "The server's certificate has expired or is not yet valid (or this machine's clock is wrong).", d.tls_detail);
      break;
    case TlsFailure::kNameMismatch:
      Add(out, "tls_name_mismatch", Severity::kFault,
          "The server's certificate is for another name: the connection did not reach the server the URL names.",
          d.tls_detail);
      break;
    case TlsFailure::kNone:
    case TlsFailure::kOther:
      // No response and nothing above or proxy_required to say why: say
      // at least that, with the fetch's own words.
      if (d.attempted && !d.status && !d.error.empty() && !Has(out, "dns_failure") && !ProxyWorked(e)) {
        Add(out, "connect_failed", Severity::kFault, "The download got no response from the server.", d.error);
      }
      break;
  }
}

// --- the response ---

// The last path segment has an extension of a file rather than a page.
bool NamesFile(std::string_view path) {
  std::string_view last = path.substr(path.rfind('/') + 1);
  size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == last.size()) return false;
  std::string ext = base::AsciiLower(last.substr(dot + 1));
  for (std::string_view page : {"html", "htm", "xhtml", "php", "asp", "aspx", "jsp", "cgi"}) {
    if (ext == page) return false;
  }
  return true;
}

std::string UrlHost(std::string_view url) {
  auto parsed = net::ParseUrl(url);
  return parsed.ok() ? base::AsciiLower(parsed->Hostname()) : std::string();
}

void ResponseRules(const Evidence& e, Findings& out) {
  const Download& d = e.download;
  if (d.status) {
    int s = *d.status;
    std::string ev = "status " + std::to_string(s);
    if (s == 403) {
      Add(out, "http_forbidden", Severity::kFault,
          "The server refused the file (403): a signed link may have expired, or hotlink protection wants another "
          "Referer.",
          ev + ", Referer " + (d.referer.empty() ? std::string("none") : d.referer));
    } else if (s == 404) {
      Add(out, "http_not_found", Severity::kFault, "The server has no file at this URL (404).", ev);
    } else if (s >= 500 && s <= 599) {
      Add(out, "http_server_error", Severity::kFault,
          "The server failed to serve the file (" + std::to_string(s) + ").", ev);
    }
  }
  if (!d.redirects.empty() && d.status) {
    auto url = net::ParseUrl(d.url);
    std::string own_host = url.ok() ? base::AsciiLower(url->Hostname()) : base::AsciiLower(e.url_host);
    std::string type = base::AsciiLower(d.content_type);
    bool html = type.starts_with("text/html") || type.starts_with("application/xhtml");
    bool elsewhere = std::any_of(d.redirects.begin(), d.redirects.end(), [&](const std::string& r) {
      std::string h = UrlHost(r);
      return !h.empty() && h != own_host;
    });
    if (html && elsewhere && url.ok() && NamesFile(url->path)) {
      Add(out, "captive_portal", Severity::kFault,
          "The download was sent to a web page on another host: a login page of the network (captive portal) stands "
          "in the way.",
          "redirected to " + base::Join(d.redirects, " -> ") + ", " + d.content_type);
    }
  }
  if (d.first_byte_ms && *d.first_byte_ms > kSlowFirstByteMs) {
    std::string ev = "first byte after " + MsText(*d.first_byte_ms);
    if (d.connect_ms) ev += " (connect " + MsText(*d.connect_ms);
    if (d.connect_ms && d.tls_ms) ev += ", TLS " + MsText(*d.tls_ms);
    if (d.connect_ms) ev += ")";
    if (!d.cache_headers.empty()) ev += "; " + base::Join(d.cache_headers, ", ");
    Add(out, "slow_first_byte", Severity::kWarning,
        "The server took long to start sending: it probably fetched the file from its origin first (cache miss).", ev);
  }
}

void ClockRules(const Evidence& e, Findings& out) {
  for (const ClockReading& c : e.clocks) {
    auto apart = c.server_date - c.local_time;
    if (apart < std::chrono::system_clock::duration::zero()) apart = -apart;
    if (apart <= kClockSkewLimit) continue;
    // Rounded: a Date header drops the fraction of its second, so a clock
    // 10 minutes ahead reads as 9:59.4 apart.
    auto minutes = std::chrono::round<std::chrono::minutes>(apart).count();
    Add(out, "clock_skew", Severity::kFault,
        "This machine's clock is " + std::to_string(minutes) +
            " minutes off the server's: signed links and upload tokens get refused.",
        "Date from " + c.server + ": " + UtcText(c.server_date) + ", local clock " + UtcText(c.local_time));
    return;  // one clock finding says it
  }
}

void SpeedRules(const Evidence& e, Findings& out) {
  const Download& d = e.download;
  if (d.bytes_per_second && d.body_bytes >= kThroughputMinBytes && *d.bytes_per_second < kLowThroughputBytesPerSecond) {
    Add(out, "low_throughput", Severity::kWarning, "The download was slow.",
        std::to_string(d.body_bytes) + " bytes at " + SpeedText(*d.bytes_per_second));
  }
  if (d.latency_idle_ms && d.latency_loaded_ms && *d.latency_loaded_ms > kBufferbloatMs &&
      *d.latency_loaded_ms > kBufferbloatFactor * *d.latency_idle_ms) {
    Add(out, "bufferbloat", Severity::kWarning,
        "While downloading, your connection's queue delays everything else: the link is overfilled (bufferbloat).",
        "latency idle " + MsText(*d.latency_idle_ms) + ", loaded " + MsText(*d.latency_loaded_ms));
  }
}

void ProxyRule(const Evidence& e, Findings& out) {
  const Download& d = e.download;
  const ProxyFetch& p = e.proxy_fetch;
  if (ProxyWorked(e)) {
    Add(out, "proxy_required", Severity::kFault,
        "The download fails directly but works through the configured proxy: this network needs the proxy.",
        "direct: " + d.error + "; via proxy " + e.proxy + ": status " + std::to_string(*p.status));
  }
}

void UploadRules(const Evidence& e, Findings& out) {
  const Upload& u = e.upload;
  if (!u.attempted) return;
  if (u.status == 401) {
    Add(out, "upload_credentials", Severity::kFault,
        "The upload service refused the credentials (401): the access key, secret key or upload token is wrong or "
        "expired.",
        "status 401" + (u.error.empty() ? std::string() : ", " + u.error));
  }
  if (u.crc_mismatches > 0) {
    Add(out, "upload_corruption", Severity::kFault,
        "Data is altered on the way: the service's checksum of a chunk did not match what was sent.",
        std::to_string(u.crc_mismatches) + " CRC-32 mismatches");
  }
  if (u.retries > 0 || u.restarts_701 > 0 || u.server_errors > 0) {
    Add(out, "upload_unstable", Severity::kWarning,
        "The upload had to repeat requests: the path or the service is unstable.",
        std::to_string(u.retries) + " retries, " + std::to_string(u.restarts_701) + " restarts after 701, " +
            std::to_string(u.server_errors) + " 5xx replies");
  }
  if (!u.ok && !Has(out, "upload_credentials") && !Has(out, "upload_corruption") && !Has(out, "clock_skew")) {
    Add(out, "upload_failed", Severity::kFault, "The upload failed.",
        (u.status ? "status " + std::to_string(*u.status) + (u.error.empty() ? "" : ", ") : std::string()) + u.error);
  }
}

// The figures that show a clean run.
std::string KeyFigures(const Evidence& e) {
  std::vector<std::string> parts;
  if (e.ping_url_host) parts.push_back("ping " + PingText(*e.ping_url_host));
  const Download& d = e.download;
  if (d.status) parts.push_back("status " + std::to_string(*d.status));
  if (d.connect_ms) parts.push_back("connect " + MsText(*d.connect_ms));
  if (d.first_byte_ms) parts.push_back("first byte " + MsText(*d.first_byte_ms));
  if (d.status) {
    std::string body = std::to_string(d.body_bytes) + " bytes";
    if (d.bytes_per_second) body += " at " + SpeedText(*d.bytes_per_second);
    parts.push_back(body);
  }
  if (!e.node_address.empty()) parts.push_back("node " + PlaceText(e.node_address, e.node));
  if (e.upload.attempted) parts.push_back(e.upload.ok ? "upload ok" : "upload failed");
  return base::Join(parts, ", ");
}

}  // namespace

std::vector<Finding> Diagnose(const Evidence& e) {
  Findings out;
  DnsRules(e, out);
  PlaceRules(e, out);
  LossRules(e, out);
  ConnectRules(e, out);
  ResponseRules(e, out);
  ClockRules(e, out);
  SpeedRules(e, out);
  ProxyRule(e, out);
  UploadRules(e, out);
  bool problem = !out.empty();
  if (!e.cut_short.empty()) {
    Add(out, "incomplete", Severity::kWarning,
        "The run was ended early by the " + e.cut_short + ": this verdict covers only what was tested before.",
        "ended by " + e.cut_short);
  }
  if (!problem) Add(out, "none", Severity::kOk, "No fault found", KeyFigures(e));
  std::stable_sort(out.begin(), out.end(), [](const Finding& a, const Finding& b) { return a.severity < b.severity; });
  for (Finding& f : out) {
    f.sentence = base::SanitizeServerText(f.sentence);
    f.evidence = base::SanitizeServerText(f.evidence);
  }
  return out;
}

}  // namespace diagnosis
