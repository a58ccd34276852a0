#include "diagnosis/record_evidence.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/server_text.h"
#include "base/strings.h"
#include "diagnosis/address.h"
#include "diagnosis/dns_parse.h"
#include "diagnosis/lookup_evidence.h"
#include "diagnosis/tls_failure.h"
#include "diagnosis/words.h"
#include "net/host_address.h"
#include "net/idna.h"
#include "net/url.h"

namespace diagnosis {
namespace {

// A location part longer than this is cut: a summary line stays readable
// whatever the service answers.
constexpr size_t kPlacePartChars = 64;

// The ASCII form of a URL's host, as the commands were given it.
std::string UrlHost(std::string_view url) {
  base::Result<net::Url> u = net::ParseUrl(url);
  if (!u.ok()) return "";
  std::string host = u->Hostname();
  base::Result<std::string> ascii = net::HostToAscii(host);
  return base::AsciiLower(ascii.ok() ? *ascii : host);
}

bool SameHost(std::string_view a, std::string_view b) {
  auto bare = [](std::string_view h) {
    if (h.ends_with('.')) h.remove_suffix(1);
    return base::AsciiLower(h);
  };
  return !a.empty() && bare(a) == bare(b);
}

std::string CommandHost(const record::Command& c) { return c.args.empty() ? "" : c.args.back(); }

const record::Header* FindHeader(const std::vector<record::Header>& hs, std::string_view name) {
  for (const record::Header& h : hs) {
    if (base::EqualFold(base::TrimSpace(h.name), name)) return &h;
  }
  return nullptr;
}

Location Place(const Places& places, const std::string& address) {
  auto it = places.find(address);
  if (it == places.end()) return {};
  auto cut = [](const std::string& s) { return std::string(base::TruncateUtf8(base::TrimSpace(s), kPlacePartChars)); };
  return {cut(it->second.isp), cut(it->second.country), cut(it->second.region)};
}

double Ms(int64_t us) { return static_cast<double>(us) / 1000.0; }

// An HTTP date, "Tue, 15 Dec 2026 13:00:00 GMT" (the one form servers send
// today); empty for anything else.
std::optional<std::chrono::system_clock::time_point> ParseHttpDate(std::string_view text) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::string s(base::TrimSpace(text));
  char month[4] = {};
  int day = 0, year = 0, hh = 0, mm = 0, ss = 0;
  if (std::sscanf(s.c_str(), "%*3s, %2d %3s %4d %2d:%2d:%2d GMT", &day, month, &year, &hh, &mm, &ss) != 6) {
    return std::nullopt;
  }
  int m = 0;
  while (m < 12 && std::strcmp(month, kMonths[m]) != 0) ++m;
  if (m == 12 || hh > 23 || mm > 59 || ss > 60) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(m + 1)),
                                        std::chrono::day(static_cast<unsigned>(day))};
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days(ymd) + std::chrono::hours(hh) + std::chrono::minutes(mm) + std::chrono::seconds(ss);
}

// Headers that tell a cache hit from a miss.
bool IsCacheHeader(std::string_view name) {
  for (std::string_view n : {"X-Cache", "X-Cache-Lookup", "X-Cache-Status", "CF-Cache-Status", "Age"}) {
    if (base::EqualFold(base::TrimSpace(name), n)) return true;
  }
  return false;
}

TlsFailure TlsFailureOf(const record::Fetch& f) {
  if (f.failure != "tls") return TlsFailure::kNone;
  TlsFailure t = TlsFailureFromVerifyResult(f.tls_verify_result);
  return t == TlsFailure::kNone ? TlsFailure::kOther : t;
}

FetchFailure FailureOf(const record::Fetch& f) {
  static const struct {
    std::string_view name;
    FetchFailure failure;
  } kinds[] = {
      {"name_lookup", FetchFailure::kNameLookup}, {"name_lookup_timeout", FetchFailure::kResolverTimeout},
      {"refused", FetchFailure::kRefused},        {"connect_timeout", FetchFailure::kConnectTimeout},
      {"connect", FetchFailure::kConnect},        {"tls", FetchFailure::kTls},
      {"timeout", FetchFailure::kNoResponse},     {"redirect_loop", FetchFailure::kRedirectLoop},
  };
  if (f.failure.empty()) return f.error.empty() && f.request_error.empty() ? FetchFailure::kNone : FetchFailure::kOther;
  for (const auto& k : kinds) {
    if (f.failure == k.name) return k.failure;
  }
  return FetchFailure::kOther;
}

// "host:port" of where the fetch went when libcurl did not tell the address
// it tried: the -from address, or the URL's.
std::string TargetOf(const record::Fetch& f) {
  if (!f.aimed_at.empty()) return f.aimed_at;
  base::Result<net::Url> u = net::ParseUrl(f.url);
  if (!u.ok()) return "";
  std::string port = u->port.empty() ? (u->scheme == "https" ? "443" : "80") : u->port;
  std::string host = u->Hostname();
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return host + ":" + port;
}

// `cut_at`: when the run was cut short, the moment it was; a body still
// arriving then is judged by what had come.
void FillDownload(const record::Fetch& f, Download& d, std::optional<record::Time> cut_at) {
  d.attempted = true;
  d.url = f.url;
  d.target = !f.tried_address.empty() ? f.tried_address : TargetOf(f);
  if (const record::Header* referer = FindHeader(f.request_headers, "Referer")) d.referer = referer->value;
  for (const record::Redirect& r : f.redirects) d.redirects.push_back(r.location);
  if (!f.response) {
    d.error = !f.request_error.empty() ? f.request_error : f.error;
    d.failure = FailureOf(f);
    d.tls_failure = TlsFailureOf(f);
    if (d.tls_failure != TlsFailure::kNone) d.tls_detail = f.error;
    return;
  }
  d.status = f.response->status_code;
  d.content_length = f.response->content_length;
  if (const record::Header* type = FindHeader(f.response->headers, "Content-Type")) d.content_type = type->value;
  for (const record::Header& h : f.response->headers) {
    if (IsCacheHeader(h.name)) d.cache_headers.push_back(h.name + ": " + h.value);
  }
  d.body_bytes = f.body_bytes;
  d.body_head = f.body_head;
  const int64_t wire = f.wire_bytes > 0 ? f.wire_bytes : f.body_bytes;
  if (!f.done) {
    if (!cut_at || *cut_at <= f.started) return;
    // Cut short in the body: its speed over the whole time since the
    // request started (the connect and the wait included, so never more
    // than the body's own).
    const double elapsed_us =
        static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(*cut_at - f.started).count());
    d.transfer_ms = elapsed_us / 1000.0;
    d.bytes_per_second = static_cast<double>(wire) * 1e6 / elapsed_us;
    return;
  }
  // A body that broke off: the exchange's error after its response, but not
  // a failed save (the body did arrive).
  if (!f.error.empty()) {
    d.body_broken = true;
    d.body_error = f.error;
  }
  const record::Timings& t = f.timings;
  if (t.connect_us > 0) d.connect_ms = Ms(std::max<int64_t>(0, t.connect_us - t.name_lookup_us));
  const int64_t ready_us = f.https && t.tls_handshake_us > 0 ? t.tls_handshake_us : t.connect_us;
  if (f.https && t.tls_handshake_us > 0) d.tls_ms = Ms(std::max<int64_t>(0, t.tls_handshake_us - t.connect_us));
  if (t.start_transfer_us > 0) d.first_byte_ms = Ms(std::max<int64_t>(0, t.start_transfer_us - ready_us));
  if (t.total_us > 0) {
    if (t.start_transfer_us > 0) d.transfer_ms = Ms(std::max<int64_t>(0, t.total_us - t.start_transfer_us));
    // The speed the report states: what came over the wire in the whole
    // exchange's time.
    d.bytes_per_second = static_cast<double>(wire) * 1e6 / static_cast<double>(t.total_us);
  }
  d.latency_idle_ms = f.latency_idle_ms;
  d.latency_loaded_ms = f.latency_loaded_ms;
}

void FillFamilyFetch(const record::Fetch& f, FamilyFetch& out) {
  out.attempted = true;
  if (!f.done) return;
  if (!f.response) {
    out.error = !f.request_error.empty() ? f.request_error : f.error;
    out.failure = FailureOf(f);
    return;
  }
  out.responded = true;
  const record::Timings& t = f.timings;
  if (t.connect_us > 0) out.connect_ms = Ms(std::max<int64_t>(0, t.connect_us - t.name_lookup_us));
  out.wire_bytes = f.wire_bytes > 0 ? f.wire_bytes : f.body_bytes;
  if (t.total_us > 0)
    out.bytes_per_second = static_cast<double>(out.wire_bytes) * 1e6 / static_cast<double>(t.total_us);
}

std::string FamilyOf(const std::string& ip) { return ip.find(':') != std::string::npos ? "ipv6" : "ipv4"; }

bool IsDownload(const record::Fetch& f) {
  return f.section == record::Section::kGeneralDownload || f.section == record::Section::kDownloadFrom;
}

// What the base information says: the URL's host, the echoed addresses and
// their places, the proxy in force, and whether the URL names the storage
// service.
void FillBase(const record::Record& r, const Places& places, const RunHosts& hosts, Evidence& e) {
  if (r.base) {
    e.url_host = UrlHost(r.base->test_url);
    if (r.base->local_addr) e.public_address = EchoedAddress(r.base->local_addr->value);
    if (r.base->dns_resolver) e.resolver_address = EchoedAddress(r.base->dns_resolver->value);
    for (const std::optional<record::Answer>* a : {&r.base->local_addr, &r.base->dns_resolver}) {
      if (*a && (*a)->error == record::kNoValueInPage) e.echo_page_without_value = true;
    }
    if (!r.base->proxies.empty()) {
      e.proxy_set = true;
      e.proxy = r.base->proxies.front();
    }
  }
  e.client = Place(places, e.public_address);
  e.resolver = Place(places, e.resolver_address);
  // The storage service's own names: its hosts, and names under the same
  // parent domain as its origin host.
  const std::string origin = base::AsciiLower(net::HostWithoutPort(hosts.origin_host));
  const std::string upload = base::AsciiLower(net::HostWithoutPort(hosts.upload_host));
  const size_t dot = origin.find('.');
  const std::string service_domain = dot == std::string::npos ? "" : origin.substr(dot);
  e.url_host_is_service = !e.url_host.empty() && (e.url_host == origin || e.url_host == upload ||
                                                  (!service_domain.empty() && e.url_host.ends_with(service_domain)));
}

// The clocks of the services that answered: the Date of every fetch's
// response and of the other services' responses.
void FillClocks(const record::Record& r, Evidence& e) {
  for (const record::Entry& entry : r.entries) {
    const auto* f = std::get_if<record::Fetch>(&entry);
    if (f == nullptr || !f->response || !f->done) continue;
    if (const record::Header* date = FindHeader(f->response->headers, "Date")) {
      if (auto server_date = ParseHttpDate(date->value)) {
        const std::string host = UrlHost(f->url);
        e.clocks.push_back({host.empty() ? record::Title(*f) : host, *server_date,
                            f->started + std::chrono::microseconds(f->timings.start_transfer_us)});
      }
    }
  }
  for (const record::ServerDate& d : r.server_dates) {
    if (auto server_date = ParseHttpDate(d.date)) e.clocks.push_back({d.server, *server_date, d.received});
  }
}

// The fetches: the main download, the fetch through the proxy and those
// held to one family. Returns the host the download's ping is judged by:
// the URL's, or the address the download was aimed at.
std::string FillFetches(const record::Record& r, const Places& places, Evidence& e) {
  const record::Fetch* download = nullptr;
  const record::Fetch* via_proxy = nullptr;
  for (const record::Entry& entry : r.entries) {
    const auto* f = std::get_if<record::Fetch>(&entry);
    if (f == nullptr) continue;
    if (download == nullptr && IsDownload(*f)) download = f;
    if (via_proxy == nullptr && f->section == record::Section::kDownloadViaProxy) via_proxy = f;
    if (f->family == "ipv4" && !e.over_ipv4.attempted) FillFamilyFetch(*f, e.over_ipv4);
    if (f->family == "ipv6" && !e.over_ipv6.attempted) FillFamilyFetch(*f, e.over_ipv6);
  }
  std::string ping_host = e.url_host;
  if (download != nullptr) {
    std::optional<record::Time> cut_at;
    if (r.ending && r.ending->kind != record::Ending::Kind::kCompleted) cut_at = r.ending->at;
    FillDownload(*download, e.download, cut_at);
    if (download->peer) {
      e.download_family = FamilyOf(download->peer->ip);
      e.node_address = download->peer->ip;
      e.node = Place(places, e.node_address);
    }
    if (!download->aimed_at.empty()) {
      ping_host = net::HostWithoutPort(download->aimed_at);
      e.own_addresses.push_back(ping_host);
    }
  }
  if (via_proxy != nullptr) {
    e.proxy_fetch.attempted = true;
    if (via_proxy->response) {
      e.proxy_fetch.status = via_proxy->response->status_code;
    } else {
      e.proxy_fetch.error = !via_proxy->request_error.empty() ? via_proxy->request_error : via_proxy->error;
    }
  }
  return ping_host;
}

// The commands that ended: the pings of the download's host (`ping_host`),
// of the origin and of the public host, and the name lookup of the URL's
// host.
void FillCommands(const record::Record& r, const RunHosts& hosts, const std::string& ping_host, Evidence& e) {
  const std::string origin_ping = net::HostWithoutPort(hosts.origin_host);
  const std::string public_ping = net::HostWithoutPort(hosts.public_ping_host);
  for (const record::Entry& entry : r.entries) {
    const auto* c = std::get_if<record::Command>(&entry);
    if (c == nullptr || !c->done) continue;
    const std::string host = CommandHost(*c);
    const bool dig = c->section == record::Section::kDig;
    if (c->section == record::Section::kPing) {
      std::optional<PingStats>* slot = nullptr;
      if (SameHost(host, ping_host)) {
        slot = &e.ping_url_host;
      } else if (SameHost(host, origin_ping)) {
        slot = &e.ping_origin;
      } else if (SameHost(host, public_ping)) {
        slot = &e.ping_public;
      }
      // Of a host pinged over each family, the ping of the family the
      // download used counts (IPv4 when it got no connection).
      if (!c->family.empty() && c->family != (e.download_family.empty() ? "ipv4" : e.download_family)) slot = nullptr;
      // The last run toward a host counts: with -from, the address's own
      // ping follows the one of the URL's name.
      if (slot != nullptr) {
        PingStats p = ParsePing(c->output);
        if (Understood(p)) {
          *slot = std::move(p);
        } else {
          slot->reset();
        }
      }
    } else if ((dig || c->section == record::Section::kNslookup) && SameHost(host, e.url_host)) {
      // Only output that was understood is evidence (a tool that could not
      // start, or wrote another form, says nothing about the name).
      if (!e.lookup) ApplyLookup(dig ? ParseDig(c->output) : ParseNslookup(c->output), e);
    }
  }
}

// The first upload that ended. One still in flight when the run was cut
// short has not failed: the run's own ending says it.
void FillUpload(const record::Record& r, Evidence& e) {
  for (const record::Entry& entry : r.entries) {
    const auto* u = std::get_if<record::Upload>(&entry);
    if (u == nullptr) continue;
    if (!u->done) return;
    e.upload.attempted = true;
    e.upload.ok = u->ok;
    e.upload.error = u->error;
    e.upload.status = u->status;
    e.upload.crc_mismatches = u->crc_mismatches;
    e.upload.retries = u->retries;
    e.upload.restarts_701 = u->restarts_701;
    e.upload.server_errors = u->server_errors;
    return;
  }
}

void FillEnding(const record::Record& r, Evidence& e) {
  if (!r.ending) return;
  switch (r.ending->kind) {
    case record::Ending::Kind::kCompleted:
      break;
    case record::Ending::Kind::kTimeLimit:
      e.cut_short = "time limit";
      break;
    case record::Ending::Kind::kInterrupted:
      e.cut_short = "interrupt";
      break;
  }
}

}  // namespace

std::string EchoedAddress(std::string_view text) {
  for (std::string_view line : Lines(text)) {
    if (std::string_view a = FirstAddress(line); !a.empty()) return std::string(a);
  }
  return "";
}

Evidence EvidenceFromRecord(const record::Record& r, const Places& places, const RunHosts& hosts) {
  Evidence e;
  FillBase(r, places, hosts, e);
  FillClocks(r, e);
  const std::string ping_host = FillFetches(r, places, e);
  FillCommands(r, hosts, ping_host, e);
  FillUpload(r, e);
  FillEnding(r, e);
  return e;
}

}  // namespace diagnosis
