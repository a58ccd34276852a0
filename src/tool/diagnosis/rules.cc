#include "diagnosis/rules.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <tuple>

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

const std::vector<Consequence>& Consequences() {
  static const std::vector<Consequence> table = {
      {"local_loss", {"connect_slow", "low_throughput", "bufferbloat", "transfer_broken"}},
      {"path_loss", {"connect_slow", "low_throughput", "bufferbloat", "transfer_broken"}},
      {"packet_loss", {"connect_slow", "low_throughput", "bufferbloat", "transfer_broken"}},
      {"captive_portal",
       {"dns_private_answer", "http_forbidden", "http_not_found", "http_server_error", "http_redirect_loop"}},
      {"dns_private_answer", {"tls_name_mismatch", "tls_untrusted", "far_node"}},
      {"proxy_required", {"connect_refused", "connect_timeout", "connect_failed", "no_response"}},
      // The download's connect waited on the broken family first.
      {"ipv6_broken", {"connect_slow"}},
      {"ipv4_broken", {"connect_slow"}},
  };
  return table;
}

namespace {

using Findings = std::vector<Finding>;

void Add(Findings& out, std::string code, Severity severity, std::string sentence, std::string evidence) {
  out.push_back({std::move(code), severity, std::move(sentence), std::move(evidence), ""});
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

// The download got past its own name lookup: a response, or a failure
// that needed the name's address.
bool DownloadResolved(const Evidence& e) {
  const Download& d = e.download;
  if (!d.attempted) return false;
  if (d.status) return true;
  switch (d.failure) {
    case FetchFailure::kRefused:
    case FetchFailure::kConnectTimeout:
    case FetchFailure::kConnect:
    case FetchFailure::kTls:
    case FetchFailure::kNoResponse:
    case FetchFailure::kRedirectLoop:
      return true;
    case FetchFailure::kNone:
    case FetchFailure::kNameLookup:
    case FetchFailure::kResolverTimeout:
    case FetchFailure::kOther:
      break;
  }
  return false;
}

// The direct download failed before any response (a redirect is a
// response): the case a proxy may get around.
bool DirectFailed(const Evidence& e) {
  const Download& d = e.download;
  return d.attempted && !d.status && !d.error.empty() && d.failure != FetchFailure::kRedirectLoop &&
         d.redirects.empty();
}

// The direct download got no response, the fetch through the proxy did.
bool ProxyWorked(const Evidence& e) {
  const ProxyFetch& p = e.proxy_fetch;
  return DirectFailed(e) && e.proxy_set && p.attempted && p.status && *p.status >= 200 && *p.status <= 399;
}

// Some traffic of the run crossed the network: the download or the proxy
// fetch reached a server, an echo service told the public address, the
// upload service answered. A host that answers no ping while this holds
// filters ICMP.
bool TrafficGotThrough(const Evidence& e) {
  const Download& d = e.download;
  const bool reached = d.status || d.failure == FetchFailure::kTls || d.failure == FetchFailure::kNoResponse ||
                       d.failure == FetchFailure::kRedirectLoop;
  return reached || (e.proxy_fetch.attempted && e.proxy_fetch.status) || !e.public_address.empty() || e.upload.ok ||
         e.upload.status.has_value();
}

std::string LookupText(const Evidence& e) {
  const DnsLookup& l = *e.lookup;
  std::string s = "lookup: ";
  if (l.no_reply) {
    s += "no reply";
  } else if (!l.status.empty()) {
    s += l.status;
    if (l.addresses.empty() && l.status == "NOERROR") s += ", no address";
  } else {
    s += l.addresses.empty() ? "no address" : base::Join(l.addresses, ", ");
  }
  if (!l.server.empty()) s += (l.no_reply ? " from server " : " from ") + AddressText(l.server);
  return s;
}

// --- name resolution ---
//
// Evidence: the download's own name resolution first (libcurl's resolve
// error or time-out, or that it got past the lookup); the lookup tool's
// understood output beside it. A lookup that says the name does not exist
// while the download resolved it is a mismatch, not a failure.
void DnsRules(const Evidence& e, Findings& out) {
  if (e.url_host.empty() || HostIsAddress(e.url_host)) return;
  const Download& d = e.download;
  const bool lookup_no_reply = e.lookup && e.lookup->no_reply;
  const bool lookup_refused_name =
      e.lookup && (e.lookup->status == "NXDOMAIN" || e.lookup->status == "SERVFAIL" || e.lookup->status == "REFUSED");
  auto evidence = [&] {
    std::vector<std::string> ev;
    if (e.lookup) ev.push_back(LookupText(e));
    if (d.attempted && !d.error.empty() &&
        (d.failure == FetchFailure::kNameLookup || d.failure == FetchFailure::kResolverTimeout)) {
      ev.push_back("download: " + d.error);
    }
    return base::Join(ev, "; ");
  };
  const bool download_timed_out = d.attempted && d.failure == FetchFailure::kResolverTimeout;
  const bool download_unresolved = d.attempted && d.failure == FetchFailure::kNameLookup;
  if (download_timed_out || (download_unresolved && lookup_no_reply) || (!d.attempted && lookup_no_reply)) {
    Add(out, "resolver_unreachable", Severity::kFault, "Your DNS resolver did not answer for " + e.url_host,
        evidence());
    return;
  }
  if (download_unresolved || (!d.attempted && lookup_refused_name)) {
    Add(out, "dns_failure", Severity::kFault,
        "The name " + e.url_host + " does not resolve, so nothing can be downloaded from it.", evidence());
    return;
  }
  if (IsLocalName(e.url_host) || !e.lookup) return;
  const DnsLookup& l = *e.lookup;
  if (DownloadResolved(e) && !l.no_reply && l.addresses.empty()) {
    std::string used = e.node_address.empty() ? d.target : AddressText(e.node_address);
    Add(out, "dns_mismatch", Severity::kWarning,
        "The DNS server says " + e.url_host +
            " does not exist, but this machine resolved it (hosts file, VPN or another resolver).",
        LookupText(e) + "; download used " + (used.empty() ? std::string("another address") : used));
    return;
  }
  std::vector<std::string> inner;
  for (const std::string& a : l.addresses) {
    bool own = std::find(e.own_addresses.begin(), e.own_addresses.end(), a) != e.own_addresses.end();
    if (IsPrivateOrReserved(a) && !own) inner.push_back(AddressText(a));
  }
  if (!inner.empty()) {
    std::string ev = "answer " + base::Join(inner, ", ");
    if (!l.server.empty()) ev += " from " + AddressText(l.server);
    Add(out, "dns_private_answer", Severity::kFault,
        "The name " + e.url_host +
            " resolves to a private address: the local DNS answers in the service's place (hijack or split "
            "horizon).",
        ev);
  }
}

// --- where the client, its resolver and the node are ---
//
// Evidence: the location service's parts for public addresses. A private
// address has no place to compare; a node in the client's own country and
// provider is how CDNs serve, whatever the province.

bool Differs(std::string_view a, std::string_view b) { return !a.empty() && !b.empty() && !base::EqualFold(a, b); }

bool Placeable(std::string_view address) { return !address.empty() && !IsPrivateNetwork(address); }

void PlaceRules(const Evidence& e, Findings& out) {
  if (Placeable(e.public_address) && Placeable(e.resolver_address) &&
      (Differs(e.client.isp, e.resolver.isp) || Differs(e.client.country, e.resolver.country))) {
    Add(out, "resolver_off_network", Severity::kWarning,
        "Your DNS resolver is on another network than your connection, so the CDN may pick a node for the wrong "
        "network.",
        "client " + AddressText(e.public_address) + "; resolver " + AddressText(e.resolver_address));
  }
  if (Placeable(e.public_address) && Placeable(e.node_address) &&
      (Differs(e.client.isp, e.node.isp) || Differs(e.client.country, e.node.country))) {
    Add(out, "far_node", Severity::kWarning, "The download came from a node in another country or network than yours.",
        "node " + AddressText(e.node_address) + "; client " + AddressText(e.public_address));
  }
}

// --- loss and delay ---
//
// Evidence: understood pings. Loss counts from 2 lost replies (one of five
// is noise) that are at least kLossPercent of those sent; a ping that lost every reply counts only when no other
// traffic of the run got through (otherwise the host filters ICMP).
// Placing: the URL's host or the origin lose while the public host loses
// none: beyond this network; the public host loses and so does a host on
// the path (or the path was not measured): this network; otherwise the
// pings cannot place it.

constexpr int kLostRepliesCounted = 2;

struct PingView {
  const char* name;
  const std::optional<PingStats>* ping;
  bool measured = false;  // its figures count
  int lost = 0;           // replies lost, 0 when too few to count
};

PingView View(const char* name, const std::optional<PingStats>& p, bool through) {
  PingView v{name, &p};
  if (!p || !Understood(*p)) return v;
  if (p->received == 0 && through) return v;  // filtered
  v.measured = true;
  const int lost = std::max(0, p->sent - p->received);
  if (lost >= kLostRepliesCounted && p->loss_percent && *p->loss_percent >= kLossPercent) v.lost = lost;
  return v;
}

bool Slow(const PingView& v) {
  const PingStats& p = **v.ping;
  return v.measured && p.avg_ms && *p.avg_ms >= kHighRttMs;
}

void LossRules(const Evidence& e, Findings& out) {
  const bool through = TrafficGotThrough(e);
  const PingView path[] = {View("URL host", e.ping_url_host, through), View("origin", e.ping_origin, through)};
  const PingView pub = View("public host", e.ping_public, through);
  auto text = [](const PingView& v) { return std::string(v.name) + " " + PingText(**v.ping); };
  std::vector<std::string> losing_path, slow_path;
  bool path_measured = false;
  for (const PingView& v : path) {
    path_measured = path_measured || v.measured;
    if (v.lost >= kLostRepliesCounted) losing_path.push_back(text(v));
    if (Slow(v)) slow_path.push_back(text(v));
  }
  const bool public_loses = pub.lost >= kLostRepliesCounted;
  auto with_public = [&](std::vector<std::string> ev) {
    if (pub.measured) ev.push_back(text(pub));
    return base::Join(ev, "; ");
  };
  if (!losing_path.empty() && pub.measured && pub.lost == 0) {
    Add(out, "path_loss", Severity::kFault,
        "Packets are lost or delayed on the way to the server, not on your own network.", with_public(losing_path));
    return;
  }
  if (public_loses && (!losing_path.empty() || !path_measured)) {
    std::vector<std::string> ev = {text(pub)};
    ev.insert(ev.end(), losing_path.begin(), losing_path.end());
    Add(out, "local_loss", Severity::kFault,
        "Packets are lost or delayed on your own network: the public reference host suffers as well.",
        base::Join(ev, "; "));
    return;
  }
  if (!losing_path.empty() || public_loses) {
    Add(out, "packet_loss", Severity::kFault,
        "Packets are lost; a few pings cannot tell whether on your network or beyond it", with_public(losing_path));
    return;
  }
  // No loss: long round trips alone.
  if (Slow(pub) && (!slow_path.empty() || !path_measured)) {
    std::vector<std::string> ev = {text(pub)};
    ev.insert(ev.end(), slow_path.begin(), slow_path.end());
    Add(out, "local_loss", Severity::kWarning,
        "Packets are lost or delayed on your own network: the public reference host suffers as well.",
        base::Join(ev, "; "));
  } else if (!slow_path.empty()) {
    Add(out, "path_loss", Severity::kWarning,
        "Packets are lost or delayed on the way to the server, not on your own network.", with_public(slow_path));
  }
}

// --- the connection ---
//
// Evidence: the download's connect time beside an understood ping of its
// host; libcurl's own kind of failure for a fetch without response.

std::string FailureEvidence(const Download& d) {
  std::string ev = d.error;
  if (!d.target.empty()) ev += "; " + d.target;
  return ev;
}

// "first Location X; repeats Y": the first redirect target, and the first
// one that was seen before.
std::string LoopEvidence(const Download& d) {
  std::string ev;
  if (!d.redirects.empty()) ev = "first Location " + d.redirects.front();
  for (size_t i = 1; i < d.redirects.size(); ++i) {
    if (std::find(d.redirects.begin(), d.redirects.begin() + static_cast<std::ptrdiff_t>(i), d.redirects[i]) !=
        d.redirects.begin() + static_cast<std::ptrdiff_t>(i)) {
      ev += "; repeats " + d.redirects[i];
      break;
    }
  }
  ev += (ev.empty() ? "" : "; ") + std::to_string(d.redirects.size()) + " redirects; " + d.error;
  return ev;
}

void ConnectRules(const Evidence& e, Findings& out) {
  const Download& d = e.download;
  const std::optional<PingStats>& ping = e.ping_url_host;
  if (d.connect_ms && ping && Understood(*ping) && ping->avg_ms && *d.connect_ms > kConnectSlowMs &&
      *d.connect_ms > kConnectSlowFactor * *ping->avg_ms) {
    Add(out, "connect_slow", Severity::kWarning,
        "Opening the connection took far longer than a ping: connection attempts are lost or held up (SYN loss, "
        "firewall).",
        "connect " + MsText(*d.connect_ms) + ", ping avg " + MsText(*ping->avg_ms));
  }
  if (!d.attempted || d.status || d.error.empty()) return;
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
      return;
    case TlsFailure::kExpired:
      Add(out, "tls_expired", Severity::kFault,
          "The server's certificate has expired or is not yet valid (or this machine's clock is wrong).", d.tls_detail);
      return;
    case TlsFailure::kNameMismatch:
      Add(out, "tls_name_mismatch", Severity::kFault,
          "The server's certificate is for another name: the connection did not reach the server the URL names.",
          d.tls_detail);
      return;
    case TlsFailure::kNone:
    case TlsFailure::kOther:
      break;
  }
  switch (d.failure) {
    case FetchFailure::kNameLookup:
    case FetchFailure::kResolverTimeout:
      return;  // the name rules say it
    case FetchFailure::kRefused:
      Add(out, "connect_refused", Severity::kFault,
          "The server refused the connection: nothing listens on that port, or a firewall rejects it.",
          FailureEvidence(d));
      return;
    case FetchFailure::kConnectTimeout:
      Add(out, "connect_timeout", Severity::kFault,
          "The connection attempts got no answer in time: something on the way filters them.", FailureEvidence(d));
      return;
    case FetchFailure::kNoResponse:
      Add(out, "no_response", Severity::kFault, "The server accepted the connection but sent no response in time.",
          FailureEvidence(d));
      return;
    case FetchFailure::kRedirectLoop:
      Add(out, "http_redirect_loop", Severity::kFault,
          "The download is redirected in a loop and never reaches the file.", LoopEvidence(d));
      return;
    case FetchFailure::kNone:
    case FetchFailure::kConnect:
    case FetchFailure::kTls:
    case FetchFailure::kOther:
      break;
  }
  if (!Has(out, "dns_failure") && !Has(out, "resolver_unreachable")) {
    Add(out, "connect_failed", Severity::kFault, "The download got no response from the server.", FailureEvidence(d));
  }
}

// --- the address families, when the host has both ---

std::string FamilyFigures(std::string_view name, const FamilyFetch& f) {
  if (!f.responded) return std::string(name) + ": " + (f.error.empty() ? "no response" : f.error);
  std::vector<std::string> parts;
  if (f.connect_ms) parts.push_back("connect " + MsText(*f.connect_ms));
  if (f.bytes_per_second) parts.push_back(std::to_string(f.wire_bytes) + " bytes at " + SpeedText(*f.bytes_per_second));
  return std::string(name) + ": " + base::Join(parts, ", ");
}

// One family's fetch got no response while the other's worked. A fault
// when it cost the general download: it failed, or it went over the
// working family only after the time lost on the broken one.
void FamilyBrokenRule(const Evidence& e, const FamilyFetch& broken, const FamilyFetch& working,
                      std::string_view broken_name, std::string_view working_name, std::string_view working_family,
                      Findings& out) {
  if (!broken.attempted || !working.responded || broken.responded || broken.failure == FetchFailure::kNone) return;
  const Download& d = e.download;
  const bool general_failed = d.attempted && !d.status;
  const bool fell_back = e.download_family == working_family && d.connect_ms && working.connect_ms &&
                         *d.connect_ms >= *working.connect_ms + kFamilyFallbackMs;
  std::string ev = FamilyFigures(broken_name, broken) + "; " + FamilyFigures(working_name, working);
  if (fell_back) ev += "; the download's connect " + MsText(*d.connect_ms);
  Add(out, base::AsciiLower(broken_name) + "_broken",
      general_failed || fell_back ? Severity::kFault : Severity::kWarning,
      "This machine has " + std::string(broken_name) + " addresses for " + e.url_host + ", but " +
          std::string(broken_name) + " connections to it fail: programs that try " + std::string(broken_name) +
          " first wait or fail.",
      ev);
}

// Both families work, one much worse: its connect at least 3 times and
// 50 ms slower, or its speed at most half over at least 1 MiB each.
void FamilySlowRule(const Evidence& e, Findings& out) {
  const FamilyFetch& v4 = e.over_ipv4;
  const FamilyFetch& v6 = e.over_ipv6;
  if (!v4.responded || !v6.responded) return;
  auto slower_connect = [](const FamilyFetch& a, const FamilyFetch& b) {
    return a.connect_ms && b.connect_ms && *a.connect_ms >= kFamilySlowConnectFactor * *b.connect_ms &&
           *a.connect_ms - *b.connect_ms >= kFamilySlowConnectMs;
  };
  auto slower_speed = [](const FamilyFetch& a, const FamilyFetch& b) {
    return a.bytes_per_second && b.bytes_per_second && a.wire_bytes >= kFamilySlowMinBytes &&
           b.wire_bytes >= kFamilySlowMinBytes && *a.bytes_per_second * kFamilySlowSpeedFactor <= *b.bytes_per_second;
  };
  for (const auto& [slow, fast, slow_name, fast_name] :
       {std::tuple{&v6, &v4, "IPv6", "IPv4"}, std::tuple{&v4, &v6, "IPv4", "IPv6"}}) {
    if (!slower_connect(*slow, *fast) && !slower_speed(*slow, *fast)) continue;
    Add(out, "family_slow", Severity::kWarning,
        std::string(slow_name) + " to " + e.url_host + " is much slower than " + fast_name + ": programs that prefer " +
            slow_name + " get the slower path.",
        FamilyFigures(slow_name, *slow) + "; " + FamilyFigures(fast_name, *fast));
    return;
  }
}

void FamilyRules(const Evidence& e, Findings& out) {
  FamilyBrokenRule(e, e.over_ipv6, e.over_ipv4, "IPv6", "IPv4", "ipv4", out);
  FamilyBrokenRule(e, e.over_ipv4, e.over_ipv6, "IPv4", "IPv6", "ipv6", out);
  FamilySlowRule(e, out);
}

// The body broke off after the response: a reset, or the connection closed
// before the announced length.
void TransferRules(const Evidence& e, Findings& out) {
  const Download& d = e.download;
  if (!d.status || !d.body_broken) return;
  std::string arrived = std::to_string(d.body_bytes);
  arrived += d.content_length >= 0 ? " of " + std::to_string(d.content_length) + " bytes arrived" : " bytes arrived";
  std::string ev = arrived;
  if (!d.body_error.empty()) ev += "; " + d.body_error;
  if (!e.node_address.empty()) ev += "; " + AddressText(e.node_address);
  Add(out, "transfer_broken", Severity::kFault, "The connection broke while the file was being sent.", ev);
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

bool IsHtml(std::string_view content_type) {
  std::string type = base::AsciiLower(content_type);
  return type.starts_with("text/html") || type.starts_with("application/xhtml");
}

// What a login page shows of itself: its title, and where its form or
// refresh leads. Read from the first bytes of the page only.
struct LoginPage {
  bool login = false;  // a form with a password or submit field, or a refresh to another host
  std::string title;
  std::string leads_to;  // the host a form or refresh points to
};

// The value of `attr` in the tag that starts at `at` ("...>" ends it).
std::string AttrValue(std::string_view lower, std::string_view raw, size_t at, std::string_view attr) {
  const size_t end = lower.find('>', at);
  std::string_view tag = lower.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
  size_t p = tag.find(std::string(attr) + "=");
  if (p == std::string_view::npos) return "";
  p += attr.size() + 1;
  if (p >= tag.size()) return "";
  char quote = tag[p];
  size_t start = p, stop;
  if (quote == '"' || quote == '\'') {
    start = p + 1;
    stop = tag.find(quote, start);
  } else {
    stop = tag.find_first_of(" \t\r\n", start);
  }
  if (stop == std::string_view::npos) stop = tag.size();
  return std::string(raw.substr(at + start, stop - start));
}

LoginPage ReadLoginPage(std::string_view raw, std::string_view own_host) {
  LoginPage page;
  const std::string lower = base::AsciiLower(raw);
  if (size_t t = lower.find("<title"); t != std::string::npos) {
    size_t open = lower.find('>', t);
    size_t close = lower.find("</title", open == std::string::npos ? t : open);
    if (open != std::string::npos) {
      std::string title(raw.substr(open + 1, (close == std::string::npos ? raw.size() : close) - open - 1));
      std::replace_if(
          title.begin(), title.end(), [](char c) { return c == '\r' || c == '\n' || c == '\t'; }, ' ');
      page.title = std::string(base::TruncateUtf8(base::TrimSpace(title), 60));
    }
  }
  auto other_host = [&](const std::string& target) {
    std::string h = UrlHost(target);
    return !h.empty() && h != own_host ? h : std::string();
  };
  if (size_t f = lower.find("<form"); f != std::string::npos) {
    const bool fields =
        lower.find("type=\"password\"", f) != std::string::npos ||
        lower.find("type='password'", f) != std::string::npos || lower.find("type=password", f) != std::string::npos ||
        lower.find("type=\"submit\"", f) != std::string::npos || lower.find("type='submit'", f) != std::string::npos ||
        lower.find("type=submit", f) != std::string::npos || lower.find("<button", f) != std::string::npos;
    if (fields) {
      page.login = true;
      page.leads_to = other_host(AttrValue(lower, raw, f, "action"));
    }
  }
  for (size_t m = lower.find("<meta"); m != std::string::npos; m = lower.find("<meta", m + 5)) {
    const size_t end = lower.find('>', m);
    std::string_view tag = std::string_view(lower).substr(m, end == std::string::npos ? std::string::npos : end - m);
    if (tag.find("refresh") == std::string_view::npos) continue;
    std::string content = AttrValue(lower, raw, m, "content");
    size_t u = base::AsciiLower(content).find("url=");
    if (u == std::string::npos) continue;
    std::string target(base::TrimSpace(content.substr(u + 4)));
    if (!target.empty() && (target.front() == '\'' || target.front() == '"')) target = target.substr(1);
    if (!target.empty() && (target.back() == '\'' || target.back() == '"')) target.pop_back();
    if (std::string h = other_host(target); !h.empty()) {
      page.login = true;
      page.leads_to = h;
      break;
    }
  }
  return page;
}

void PortalRule(const Evidence& e, Findings& out) {
  const Download& d = e.download;
  if (!d.status || !IsHtml(d.content_type)) return;
  auto url = net::ParseUrl(d.url);
  if (!url.ok()) return;
  const std::string own_host = base::AsciiLower(url->Hostname());
  const std::string sentence =
      "The download was sent to a web page on another host: a login page of the network (captive portal) stands "
      "in the way.";
  // A redirect to a page on another host where a file was asked for.
  if (!d.redirects.empty()) {
    bool elsewhere = std::any_of(d.redirects.begin(), d.redirects.end(), [&](const std::string& r) {
      std::string h = UrlHost(r);
      return !h.empty() && h != own_host;
    });
    if (elsewhere && NamesFile(url->path)) {
      Add(out, "captive_portal", Severity::kFault, sentence,
          "redirected to " + base::Join(d.redirects, " -> ") + ", " + d.content_type);
      return;
    }
  }
  // A portal that answers every plain-HTTP request with its login page: the
  // page in the file's place, and an echo service's page without its value.
  if (url->scheme != "http" || !e.echo_page_without_value) return;
  const LoginPage page = ReadLoginPage(d.body_head, own_host);
  if (!page.login) return;
  std::string ev = "status " + std::to_string(*d.status) + ", " + d.content_type;
  if (!page.title.empty()) ev += ", page \"" + page.title + "\"";
  if (!page.leads_to.empty()) ev += ", leads to " + page.leads_to;
  ev += "; the echo service got a page without its value";
  Add(out, "captive_portal", Severity::kFault,
      "The download got a login page instead of the file: a login page of the network (captive portal) stands in "
      "the way.",
      ev);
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
  PortalRule(e, out);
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

// Evidence: the Date of every response beside this machine's clock. When
// the others agree with this machine, the one that does not has the wrong
// clock; when they all disagree with it alike, this machine has.
void ClockRules(const Evidence& e, Findings& out) {
  using Duration = std::chrono::system_clock::duration;
  auto apart = [](const ClockReading& c) { return c.server_date - c.local_time; };
  auto off = [&](const ClockReading& c) {
    Duration a = apart(c);
    return (a < Duration::zero() ? -a : a) > kClockSkewLimit;
  };
  // Rounded: a Date header drops the fraction of its second, so a clock 10
  // minutes ahead reads as 9:59.4 apart.
  auto minutes = [&](const ClockReading& c) {
    Duration a = apart(c);
    return std::chrono::round<std::chrono::minutes>(a < Duration::zero() ? -a : a).count();
  };
  auto reading = [](const ClockReading& c) {
    return "Date from " + c.server + ": " + UtcText(c.server_date) + ", local clock " + UtcText(c.local_time);
  };
  const ClockReading* first_off = nullptr;
  std::vector<std::string> agreeing;
  bool alike = true;
  for (const ClockReading& c : e.clocks) {
    if (!off(c)) {
      if (std::find(agreeing.begin(), agreeing.end(), c.server) == agreeing.end()) agreeing.push_back(c.server);
      continue;
    }
    if (first_off == nullptr) {
      first_off = &c;
    } else {
      Duration between = apart(c) - apart(*first_off);
      if ((between < Duration::zero() ? -between : between) > kClockSkewLimit) alike = false;
    }
  }
  if (first_off == nullptr) return;
  if (agreeing.empty() && alike) {
    Add(out, "clock_skew", Severity::kFault,
        "This machine's clock is " + std::to_string(minutes(*first_off)) +
            " minutes off the server's: signed links and upload tokens get refused.",
        reading(*first_off));
    return;
  }
  std::string ev = reading(*first_off);
  if (!agreeing.empty()) ev += "; agree with this machine: " + base::Join(agreeing, ", ");
  Add(out, "clock_skew", Severity::kFault,
      "The clock of " + first_off->server + " is " + std::to_string(minutes(*first_off)) +
          " minutes off, while other servers agree with this machine: links and tokens it checks may be refused.",
      ev);
}

// Evidence: the body that did arrive, over at least 1 MiB or 10 s of
// transfer (a cut-short or broken download included); the loaded latency
// from clean samples only (the probe drops connects that retransmitted).
void SpeedRules(const Evidence& e, Findings& out) {
  const Download& d = e.download;
  const bool enough = d.body_bytes >= kThroughputMinBytes || (d.transfer_ms && *d.transfer_ms >= kThroughputMinMs);
  if (d.bytes_per_second && enough && *d.bytes_per_second < kLowThroughputBytesPerSecond) {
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
  if (e.ping_url_host && Understood(*e.ping_url_host)) parts.push_back("ping " + PingText(*e.ping_url_host));
  const Download& d = e.download;
  if (d.status) parts.push_back("status " + std::to_string(*d.status));
  if (d.connect_ms) parts.push_back("connect " + MsText(*d.connect_ms));
  if (d.first_byte_ms) parts.push_back("first byte " + MsText(*d.first_byte_ms));
  if (d.status) {
    std::string body = std::to_string(d.body_bytes) + " bytes";
    if (d.bytes_per_second) body += " at " + SpeedText(*d.bytes_per_second);
    parts.push_back(body);
  }
  if (!e.node_address.empty()) parts.push_back("node " + AddressText(e.node_address));
  if (e.upload.attempted) parts.push_back(e.upload.ok ? "upload ok" : "upload failed");
  return base::Join(parts, ", ");
}

// Names each finding's cause (the first one present that the table says it
// follows from), then orders the list: the findings that stand on their own
// ranked faults before warnings in rule order, each followed at once by
// what follows from it (depth first, in rule order, whatever its severity).
Findings Chain(Findings found) {
  for (Finding& f : found) {
    for (const Consequence& c : Consequences()) {
      if (c.cause == f.code || !Has(found, c.cause)) continue;
      if (std::find(c.effects.begin(), c.effects.end(), f.code) != c.effects.end()) {
        f.because = std::string(c.cause);
        break;
      }
    }
  }
  Findings roots;
  for (const Finding& f : found) {
    if (f.because.empty()) roots.push_back(f);
  }
  std::stable_sort(roots.begin(), roots.end(),
                   [](const Finding& a, const Finding& b) { return a.severity < b.severity; });
  Findings out;
  std::function<void(const Finding&)> emit = [&](const Finding& f) {
    out.push_back(f);
    for (const Finding& g : found) {
      if (g.because == f.code && !Has(out, g.code)) emit(g);
    }
  };
  for (const Finding& r : roots) emit(r);
  // A cycle in the table would leave findings out: keep them at the end.
  for (const Finding& f : found) {
    if (!Has(out, f.code)) out.push_back(f);
  }
  return out;
}

}  // namespace

std::vector<Finding> Diagnose(const Evidence& e) {
  Findings out;
  DnsRules(e, out);
  PlaceRules(e, out);
  LossRules(e, out);
  ConnectRules(e, out);
  FamilyRules(e, out);
  TransferRules(e, out);
  ResponseRules(e, out);
  ClockRules(e, out);
  SpeedRules(e, out);
  ProxyRule(e, out);
  UploadRules(e, out);
  if (!e.cut_short.empty()) {
    Add(out, "incomplete", Severity::kWarning,
        "The run was ended early by the " + e.cut_short + ": this verdict covers only what was tested before.",
        "ended by " + e.cut_short);
  }
  // "none" only for a whole run where nothing was found: a cut-short run
  // did not test everything.
  if (out.empty()) Add(out, "none", Severity::kOk, "No fault found", KeyFigures(e));
  out = Chain(std::move(out));
  for (Finding& f : out) {
    f.sentence = base::SanitizeServerText(f.sentence);
    f.evidence = base::SanitizeServerText(f.evidence);
  }
  return out;
}

}  // namespace diagnosis
