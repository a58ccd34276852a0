#include "report/twin_reader.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "report/render_json.h"

namespace report {
namespace {

using Json = nlohmann::json;

// Each accessor reads one member of an object; a member that is missing, or
// of another type, reads as absent. That is the whole of the tolerance: a
// twin from before a member existed shows what it has.
const Json* Member(const Json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

std::optional<std::string> OptStr(const Json& j, const char* key) {
  const Json* m = Member(j, key);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return m->get_ref<const std::string&>();
}

std::string Str(const Json& j, const char* key) { return OptStr(j, key).value_or(std::string()); }

std::optional<int64_t> OptInt(const Json& j, const char* key) {
  const Json* m = Member(j, key);
  if (m == nullptr) return std::nullopt;
  if (m->is_number_integer()) return m->get<int64_t>();
  // A large unsigned figure or a float where an integer was meant: shown
  // rounded, not dropped.
  if (m->is_number()) {
    const double d = m->get<double>();
    if (d > -9.2e18 && d < 9.2e18) return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

int64_t Int(const Json& j, const char* key, int64_t fallback = 0) { return OptInt(j, key).value_or(fallback); }

std::optional<double> OptDouble(const Json& j, const char* key) {
  const Json* m = Member(j, key);
  if (m == nullptr || !m->is_number()) return std::nullopt;
  return m->get<double>();
}

std::optional<bool> OptBool(const Json& j, const char* key) {
  const Json* m = Member(j, key);
  if (m == nullptr || !m->is_boolean()) return std::nullopt;
  return m->get<bool>();
}

const Json& Arr(const Json& j, const char* key) {
  static const Json empty = Json::array();
  const Json* m = Member(j, key);
  return m != nullptr && m->is_array() ? *m : empty;
}

std::vector<std::string> Strings(const Json& j, const char* key) {
  std::vector<std::string> out;
  for (const Json& e : Arr(j, key)) {
    if (e.is_string()) out.push_back(e.get_ref<const std::string&>());
  }
  return out;
}

std::optional<TwinTime> Time(const Json& j, const char* key) {
  std::optional<std::string> t = OptStr(j, key);
  if (!t) return std::nullopt;
  TwinTime out{std::move(*t), std::nullopt};
  out.ms = ParseRfc3339Ms(out.text);
  return out;
}

std::optional<TwinAnswer> Answer(const Json& j, const char* key) {
  const Json* m = Member(j, key);
  if (m == nullptr || !m->is_object()) return std::nullopt;
  return TwinAnswer{Str(*m, "address"), OptStr(*m, "location"), Str(*m, "error")};
}

std::vector<TwinHeader> Headers(const Json& j, const char* key) {
  std::vector<TwinHeader> out;
  for (const Json& h : Arr(j, key)) {
    if (h.is_object()) out.push_back({Str(h, "name"), Str(h, "value")});
  }
  return out;
}

TwinSpan Span(const Json& j) {
  return TwinSpan{Str(j, "title"), Time(j, "started"), Time(j, "ended"), OptBool(j, "done").value_or(false)};
}

std::variant<std::monostate, TwinPing, TwinRoute, TwinLookup> Measured(const Json& j) {
  const Json* m = Member(j, "measured");
  if (m == nullptr || !m->is_object()) return std::monostate();
  // The member's own shape says its kind: the title that chose the parser
  // may be of a later version of the tool.
  if (Member(*m, "hops") != nullptr) {
    TwinRoute r;
    for (const Json& h : Arr(*m, "hops")) {
      if (!h.is_object()) continue;
      TwinHop hop{Int(h, "ttl"), OptStr(h, "address"), {}};
      for (const Json& t : Arr(h, "rtt_ms")) {
        hop.rtt_ms.push_back(t.is_number() ? std::optional<double>(t.get<double>()) : std::nullopt);
      }
      r.hops.push_back(std::move(hop));
    }
    r.reached = OptBool(*m, "reached").value_or(false);
    return r;
  }
  if (Member(*m, "sent") != nullptr) {
    TwinPing p{Int(*m, "sent"), Int(*m, "received"), OptDouble(*m, "loss_percent"), {}, {}, {}};
    if (const Json* rtt = Member(*m, "rtt_ms")) {
      p.rtt_min_ms = OptDouble(*rtt, "min");
      p.rtt_avg_ms = OptDouble(*rtt, "avg");
      p.rtt_max_ms = OptDouble(*rtt, "max");
    }
    return p;
  }
  if (Member(*m, "answers") != nullptr || Member(*m, "status") != nullptr) {
    return TwinLookup{OptStr(*m, "status"), OptStr(*m, "server"), Strings(*m, "answers"), Strings(*m, "cnames")};
  }
  return std::monostate();
}

TwinCommand Command(const Json& j) {
  TwinCommand c;
  c.span = Span(j);
  c.program = Str(j, "program");
  c.args = Strings(j, "args");
  c.exit_status = OptInt(j, "exit_status");
  c.error = Str(j, "error");
  c.raw_output = Str(j, "raw_output");
  c.output = Str(j, "output");
  c.family = Str(j, "family");
  c.measured = Measured(j);
  return c;
}

TwinFetch Fetch(const Json& j) {
  TwinFetch f;
  f.span = Span(j);
  f.url = Str(j, "url");
  f.host_override = Str(j, "host_override");
  f.https = OptBool(j, "https").value_or(false);
  f.request_headers = Headers(j, "request_headers");
  f.request_error = Str(j, "request_error");
  for (const Json& r : Arr(j, "redirects")) {
    if (r.is_object()) f.redirects.push_back({Str(r, "status"), Str(r, "location")});
  }
  if (const Json* r = Member(j, "response"); r != nullptr && r->is_object()) {
    f.response = TwinResponse{Int(*r, "status_code"), Str(*r, "status"), Headers(*r, "headers"),
                              Int(*r, "content_length_bytes", -1)};
  }
  f.error = Str(j, "error");
  f.body_bytes = Int(j, "body_bytes");
  f.wire_bytes = Int(j, "wire_bytes", f.body_bytes);
  if (const Json* s = Member(j, "statistics"); s != nullptr && s->is_object()) {
    f.statistics = TwinStatistics{OptInt(*s, "time_elapsed_ms"),    OptInt(*s, "name_lookup_ms"),
                                  OptInt(*s, "connect_ms"),         OptInt(*s, "tls_handshake_ms"),
                                  OptInt(*s, "transfer_time_ms"),   OptInt(*s, "average_speed_kib_per_s"),
                                  OptInt(*s, "latency_idle_ms"),    OptInt(*s, "latency_loaded_ms")};
  }
  if (const Json* t = Member(j, "timings"); t != nullptr && t->is_object()) {
    f.timings = TwinTimings{Int(*t, "name_lookup_us"), Int(*t, "connect_us"), Int(*t, "tls_handshake_us"),
                            Int(*t, "start_transfer_us"), Int(*t, "total_us")};
  }
  if (const Json* p = Member(j, "peer"); p != nullptr && p->is_object()) {
    TwinPeer peer{Str(*p, "address"), OptStr(*p, "location"), Int(*p, "port"), Str(*p, "http_version"),
                  Int(*p, "redirects"), std::nullopt};
    if (const Json* t = Member(*p, "tls"); t != nullptr && t->is_object()) {
      peer.tls = TwinTls{Str(*t, "version"), Str(*t, "cipher"), Str(*t, "cert_subject"), Str(*t, "cert_issuer"),
                         Time(*t, "cert_expiry")};
    }
    f.peer = std::move(peer);
  }
  f.save_error = Str(j, "save_error");
  f.failure = Str(j, "failure");
  f.tls_verify_result = Int(j, "tls_verify_result");
  f.aimed_at = Str(j, "aimed_at");
  f.family = Str(j, "family");
  f.stopped_at_bound_ms = OptInt(j, "stopped_at_bound_ms");
  return f;
}

TwinUpload Upload(const Json& j) {
  TwinUpload u;
  u.span = Span(j);
  u.mode = Str(j, "mode");
  u.target = Str(j, "target");
  u.url = Str(j, "url");
  u.key = Str(j, "key");
  u.size_bytes = Int(j, "size_bytes");
  u.ok = OptBool(j, "ok");
  u.error = Str(j, "error");
  u.reply = Str(j, "reply");
  u.hash = Str(j, "hash");
  u.elapsed_ms = OptInt(j, "elapsed_ms");
  u.elapsed_us = OptInt(j, "elapsed_us");
  u.average_speed_kib_per_s = OptInt(j, "average_speed_kib_per_s");
  for (const Json& c : Arr(j, "chunks")) {
    if (c.is_object()) u.chunks.push_back({Int(c, "block"), Int(c, "block_offset_bytes"), Int(c, "at_ms")});
  }
  u.block_errors = Strings(j, "block_errors");
  u.retries = Int(j, "retries");
  u.restarts_701 = Int(j, "restarts_701");
  u.server_errors = Int(j, "server_errors");
  u.crc_mismatches = Int(j, "crc_mismatches");
  u.status = OptStr(j, "status");
  return u;
}

// Reads `n` digits at `at`; -1 when they are not all there.
int Digits(std::string_view s, size_t at, size_t n) {
  if (at + n > s.size()) return -1;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

}  // namespace

std::optional<int64_t> ParseRfc3339Ms(std::string_view s) {
  const int year = Digits(s, 0, 4), month = Digits(s, 5, 2), day = Digits(s, 8, 2);
  const int hour = Digits(s, 11, 2), minute = Digits(s, 14, 2), second = Digits(s, 17, 2);
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 60 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') ||
      s[13] != ':' || s[16] != ':') {
    return std::nullopt;
  }
  size_t at = 19;
  int64_t frac_ms = 0;
  if (at < s.size() && s[at] == '.') {
    ++at;
    int scale = 100, digits = 0;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      frac_ms += (s[at] - '0') * scale;
      scale /= 10;
      ++at;
      ++digits;
    }
    if (digits == 0) return std::nullopt;
  }
  int64_t offset_min = 0;
  if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) {
    ++at;
  } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
    const int oh = Digits(s, at + 1, 2), om = Digits(s, at + 4, 2);
    if (oh < 0 || om < 0 || oh > 23 || om > 59 || s[at + 3] != ':') return std::nullopt;
    offset_min = (oh * 60 + om) * (s[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != s.size()) return std::nullopt;
  using namespace std::chrono;
  const year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                           std::chrono::day(static_cast<unsigned>(day))};
  if (!ymd.ok()) return std::nullopt;
  const int64_t days_since = sys_days(ymd).time_since_epoch().count();
  return ((days_since * 24 + hour) * 60 + minute - offset_min) * 60000 + second * 1000LL + frac_ms;
}

const TwinLocation* Twin::LocationOf(std::string_view address) const {
  for (const TwinLocation& l : locations) {
    if (l.address == address) return &l;
  }
  return nullptr;
}

base::Result<Twin> ReadTwin(std::string_view text) {
  Json j = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return base::Error::New("not JSON (the text does not decode)");
  if (!j.is_object()) return base::Error::New("not a report: not a JSON object");
  const std::optional<std::string> schema = OptStr(j, "schema");
  if (!schema) return base::Error::New("not a report: no \"schema\"");
  if (*schema != kSchemaId) return base::Error::New("not a report: schema is not " + std::string(kSchemaId));

  Twin t;
  t.id = Str(j, "id");
  t.started = Time(j, "started");
  if (const Json* b = Member(j, "base"); b != nullptr && b->is_object()) {
    t.base = TwinBase{Str(*b, "test_url"), Answer(*b, "local_addr"), Answer(*b, "dns_resolver"),
                      OptStr(*b, "os"),    OptStr(*b, "command_line"), Strings(*b, "proxies")};
  }
  for (const Json& f : Arr(j, "findings")) {
    const std::string kind = Str(f, "kind");
    if (kind == "command") {
      t.findings.emplace_back(Command(f));
    } else if (kind == "fetch") {
      t.findings.emplace_back(Fetch(f));
    } else if (kind == "upload") {
      t.findings.emplace_back(Upload(f));
    } else if (kind == "note") {
      t.findings.emplace_back(TwinNote{Str(f, "text")});
    }
  }
  if (const Json* e = Member(j, "ending"); e != nullptr && e->is_object()) {
    t.ending = TwinEnding{Str(*e, "kind"), Time(*e, "at"), OptInt(*e, "exit_status")};
  }
  for (const Json& l : Arr(j, "locations")) {
    if (!l.is_object()) continue;
    t.locations.push_back({Str(l, "address"), OptStr(l, "location"), OptStr(l, "country"), OptStr(l, "region"),
                           OptStr(l, "city"), OptStr(l, "isp")});
  }
  for (const Json& d : Arr(j, "server_dates")) {
    if (d.is_object()) t.server_dates.push_back({Str(d, "server"), Str(d, "date"), Time(d, "received")});
  }
  for (const Json& v : Arr(j, "verdict")) {
    if (!v.is_object()) continue;
    t.verdict.push_back({Str(v, "code"), Str(v, "severity"), Str(v, "sentence"), Str(v, "evidence"),
                         Str(v, "because")});
  }
  return t;
}

}  // namespace report
