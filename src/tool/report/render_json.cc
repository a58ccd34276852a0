/*
 * Turns a diagnostic record into an ordered JSON document. It holds the run's id and base
 * information, one finding per record entry in record order, the ending, the location table,
 * server dates and the verdict. Renderer holds the location list, so addresses in answers and
 * fetch peers can be joined to their location text. Command outputs are re-parsed by the parser of
 * their kind to add a "measured" object. ordered_json keeps keys in the order they are set, so the
 * output follows the order of the code.
 */
#include "report/render_json.h"

#include <cmath>
#include <ctime>

#include "base/overloaded.h"
#include "base/strings.h"
#include "diagnosis/dns_parse.h"
#include "diagnosis/ping_parse.h"
#include "diagnosis/route_parse.h"
#include "report/render_text.h"

namespace report {
namespace {

using Json = nlohmann::ordered_json;

// Empty strings become null, so a reader can tell an unreported value from a real one.
Json OrNull(const std::string& s) { return s.empty() ? Json() : Json(s); }

// A figure the parsers computed (a mean, a share), to three decimals as the
// tools print them: 85.3, not 85.30000000000001. Null when not measured.
Json Figure(const std::optional<double>& v) { return v ? Json(std::round(*v * 1000) / 1000) : Json(); }

Json PingMeasured(const diagnosis::PingStats& p) {
  // Output the parser could not understand gives null rather than an object of zeros.
  if (!diagnosis::Understood(p)) return nullptr;
  return Json{{"sent", p.sent},
              {"received", p.received},
              {"loss_percent", Figure(p.loss_percent)},
              {"rtt_ms", Json{{"min", Figure(p.min_ms)}, {"avg", Figure(p.avg_ms)}, {"max", Figure(p.max_ms)}}}};
}

Json RouteMeasured(const diagnosis::Route& r) {
  if (!diagnosis::Understood(r)) return nullptr;
  Json hops = Json::array();
  for (const diagnosis::Hop& h : r.hops) {
    Json rtts = Json::array();
    // Each probe keeps its slot. An unanswered probe is null, so the array length stays the hop's
    // probe count.
    for (const std::optional<double>& t : h.rtts_ms) rtts.push_back(Figure(t));
    hops.push_back(Json{{"ttl", h.number}, {"address", OrNull(h.address)}, {"rtt_ms", std::move(rtts)}});
  }
  return Json{{"hops", std::move(hops)}, {"reached", r.reached}};
}

Json LookupMeasured(const diagnosis::DnsLookup& l) {
  if (!diagnosis::Understood(l)) return nullptr;
  // A lookup that got no reply reports kNoReplyStatus in place of any status the parser held.
  return Json{{"status", l.no_reply ? Json(kNoReplyStatus) : OrNull(l.status)},
              {"server", OrNull(l.server)},
              {"answers", l.addresses},
              {"cnames", l.cname_chain}};
}

// What the command measured, read from its output by the parser of its
// kind; null when the output was not understood.
Json Measured(const record::Command& c) {
  switch (c.section) {
    case record::Section::kPing:
      return PingMeasured(diagnosis::ParsePing(c.output));
    case record::Section::kTraceroute:
    // Both route variants go through the one route parser.
    case record::Section::kTracert:
      return RouteMeasured(diagnosis::ParseRoute(c.output));
    case record::Section::kDig:
      return LookupMeasured(diagnosis::ParseDig(c.output));
    case record::Section::kNslookup:
      return LookupMeasured(diagnosis::ParseNslookup(c.output));
    default:
      return nullptr;  // a fetch's kind: no command has it
  }
}

class Renderer {
 public:
  // Keeps a reference, not a copy, so the location vector must outlive the Renderer. RenderJson
  // uses it only within one call.
  explicit Renderer(const std::vector<record::Location>& locations) : locations_(locations) {}

  // The location answer of `address` (white space around it ignored);
  // null when there is none.
  Json LocationOf(std::string_view address) const {
    const std::string_view a = base::TrimSpace(address);
    // A linear scan that returns the first entry for the address with a non-empty location.
    // Entries with an empty location are passed over, so a later duplicate can still answer.
    for (const record::Location& l : locations_) {
      if (l.address == a && !l.location.empty()) return l.location;
    }
    return nullptr;
  }

  Json Answer(const record::Answer& a) const {
    // An answer with an error reports only the error, with no address or location.
    if (!a.error.empty()) return Json{{"error", a.error}};
    // LocationOf trims the value too, so padded values still match a location.
    return Json{{"address", std::string(base::TrimSpace(a.value))}, {"location", LocationOf(a.value)}};
  }

  Json Base(const record::BaseInfo& b) const {
    Json j = Json::object();
    j["test_url"] = b.test_url;
    // Optional parts are left out of the object rather than set to null. test_url and proxies are
    // always written.
    if (b.local_addr) j["local_addr"] = Answer(*b.local_addr);
    if (b.dns_resolver) j["dns_resolver"] = Answer(*b.dns_resolver);
    if (b.os) j["os"] = *b.os;
    if (b.command_line) j["command_line"] = *b.command_line;
    j["proxies"] = b.proxies;
    return j;
  }

  static Json Headers(const std::vector<record::Header>& hs) {
    Json a = Json::array();
    for (const record::Header& h : hs) a.push_back(Json{{"name", h.name}, {"value", h.value}});
    return a;
  }

  static Json Times(Json j, record::Time started, record::Time ended, bool done) {
    j["started"] = Rfc3339(started);
    // ended stays null until the step is done, while started is always set.
    j["ended"] = done ? Json(Rfc3339(ended)) : Json(nullptr);
    j["done"] = done;
    return j;
  }

  Json Command(const record::Command& c) const {
    Json j = Times(Json{{"kind", "command"}, {"title", record::Title(c)}}, c.started, c.ended, c.done);
    j["program"] = c.program;
    j["args"] = c.args;
    // A missing exit status is written as null.
    j["exit_status"] = c.exit_status ? Json(*c.exit_status) : Json(nullptr);
    j["error"] = c.error;
    j["raw_output"] = c.raw_output;
    j["output"] = c.output;
    // Sections without a parser, and output a parser could not read, give null.
    j["measured"] = Measured(c);
    if (!c.family.empty()) j["family"] = c.family;
    return j;
  }

  Json Fetch(const record::Fetch& f) const {
    Json j = Times(Json{{"kind", "fetch"}, {"title", record::Title(f)}}, f.started, f.ended, f.done);
    j["url"] = f.url;
    j["host_override"] = f.host_override;
    j["https"] = f.https;
    j["request_headers"] = Headers(f.request_headers);
    j["request_error"] = f.request_error;
    Json redirects = Json::array();
    for (const record::Redirect& r : f.redirects)
      redirects.push_back(Json{{"status", r.status}, {"location", r.location}});
    j["redirects"] = std::move(redirects);
    if (f.response) {
      j["response"] = Json{{"status_code", f.response->status_code},
                           {"status", f.response->status},
                           {"headers", Headers(f.response->headers)},
                           {"content_length_bytes", f.response->content_length}};
    } else {
      // response is null when the fetch holds no response.
      j["response"] = nullptr;
    }
    j["error"] = f.error;
    j["body_bytes"] = f.body_bytes;
    // This same WireBytes value feeds the average speed below.
    j["wire_bytes"] = WireBytes(f.body_bytes, f.wire_bytes);
    // The figures the text shows: after a response, whether the body came
    // whole or broke off.
    if (f.done && f.response) {
      const record::Timings& t = f.timings;
      // The timings are treated as marks counted from the start. Each phase goes from one mark to
      // the next: connect from name_lookup_us to connect_us, TLS from connect_us to
      // tls_handshake_us, and transfer from zero to total_us. TLS is null for plain HTTP.
      j["statistics"] =
          Json{{"time_elapsed_ms", f.time_to_header_ms},
               {"name_lookup_ms", PhaseMs(0, t.name_lookup_us)},
               {"connect_ms", PhaseMs(t.name_lookup_us, t.connect_us)},
               {"tls_handshake_ms", f.https ? Json(PhaseMs(t.connect_us, t.tls_handshake_us)) : Json()},
               {"transfer_time_ms", PhaseMs(0, t.total_us)},
               {"average_speed_kib_per_s", SpeedKiBps(WireBytes(f.body_bytes, f.wire_bytes), t.total_us)}};
      // Whole milliseconds as the text shows them; left out when not measured.
      if (f.latency_idle_ms) j["statistics"]["latency_idle_ms"] = WholeMs(*f.latency_idle_ms);
      if (f.latency_loaded_ms) j["statistics"]["latency_loaded_ms"] = WholeMs(*f.latency_loaded_ms);
      // The raw microsecond marks are written as well, next to the derived milliseconds.
      j["timings"] = Json{{"name_lookup_us", t.name_lookup_us},
                          {"connect_us", t.connect_us},
                          {"tls_handshake_us", t.tls_handshake_us},
                          {"start_transfer_us", t.start_transfer_us},
                          {"total_us", t.total_us}};
    }
    if (f.peer) {
      const record::Peer& p = *f.peer;
      Json peer{{"address", p.ip},
                {"location", LocationOf(p.ip)},
                {"port", p.port},
                {"http_version", p.http_version},
                {"redirects", p.redirects}};
      if (p.tls) {
        peer["tls"] = Json{{"version", p.tls->version},
                           {"cipher", p.tls->cipher},
                           {"cert_subject", p.tls->cert_subject},
                           {"cert_issuer", p.tls->cert_issuer},
                           {"cert_expiry", p.tls->cert_expiry ? Json(Rfc3339(*p.tls->cert_expiry)) : Json()}};
      }
      j["peer"] = std::move(peer);
    }
    j["save_error"] = f.save_error;
    j["failure"] = f.failure;
    j["tls_verify_result"] = f.tls_verify_result;
    j["aimed_at"] = f.aimed_at;
    // Only on the fetches held to one family, so a run without them keeps
    // its twin as it was.
    if (!f.family.empty()) j["family"] = f.family;
    // Present only when the fetch was stopped at a bound.
    if (f.stopped_at_bound_ms) j["stopped_at_bound_ms"] = *f.stopped_at_bound_ms;
    return j;
  }

  // Static, since uploads carry no address to locate.
  static Json Upload(const record::Upload& u) {
    Json j = Times(Json{{"kind", "upload"}, {"title", u.title}}, u.started, u.ended, u.done);
    j["mode"] = u.mode == record::Upload::Mode::kForm ? "form" : "resumable";
    j["target"] = u.target;
    j["url"] = u.url;
    j["key"] = u.key;
    j["size_bytes"] = u.size;
    // Outcome fields appear only once the upload is done. An unfinished upload shows only its
    // chunks and counters.
    if (u.done) {
      j["ok"] = u.ok;
      j["error"] = u.error;
      j["reply"] = u.reply;
      j["hash"] = u.hash;
      // Integer division truncates, so 1999 µs becomes 1 ms.
      j["elapsed_ms"] = u.elapsed_us / 1000;
      j["elapsed_us"] = u.elapsed_us;
      // Speed is given only for successful uploads. The divisor is at least 1 µs, so a zero
      // elapsed time never reaches SpeedKiBps.
      if (u.ok) j["average_speed_kib_per_s"] = SpeedKiBps(u.size, std::max<int64_t>(1, u.elapsed_us));
    }
    Json chunks = Json::array();
    for (const record::Chunk& c : u.chunks) {
      chunks.push_back(Json{{"block", c.block}, {"block_offset_bytes", c.block_offset}, {"at_ms", c.at_ms}});
    }
    j["chunks"] = std::move(chunks);
    j["block_errors"] = u.block_errors;
    j["retries"] = u.retries;
    j["restarts_701"] = u.restarts_701;
    j["server_errors"] = u.server_errors;
    j["crc_mismatches"] = u.crc_mismatches;
    if (u.status) j["status"] = *u.status;
    return j;
  }

 private:
  const std::vector<record::Location>& locations_;
};

const char* EndingName(record::Ending::Kind k) {
  switch (k) {
    case record::Ending::Kind::kCompleted:
      return "completed";
    case record::Ending::Kind::kTimeLimit:
      return "time_limit";
    case record::Ending::Kind::kInterrupted:
      return "interrupted";
  }
  // Reached only for a value outside the three named kinds, which falls back to "completed".
  return "completed";
}

}  // namespace

std::string Rfc3339(record::Time t) {
  using namespace std::chrono;
  // Whole milliseconds, truncated toward zero by duration_cast.
  const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  // Civil date from the calendar types, not gmtime: Windows' gmtime_s
  // refuses times before 1970.
  const sys_days day = floor<days>(sys_time<milliseconds>(milliseconds(ms)));
  const year_month_day ymd(day);
  // Because day was floored, this difference is 0 to 86 399 999 ms. For example, −1 ms gives the
  // day before and 23:59:59.999.
  const hh_mm_ss<milliseconds> tod(milliseconds(ms) - duration_cast<milliseconds>(day.time_since_epoch()));
  char buf[80];  // room for any int the compiler can imagine in each field
  // The year is zero-padded to four digits, the fraction always has three digits, and the offset
  // is always +00:00.
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03d+00:00", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                static_cast<int>(tod.seconds().count()), static_cast<int>(tod.subseconds().count()));
  return buf;
}

nlohmann::ordered_json RenderJson(const record::Record& r, const std::vector<record::Location>& locations,
                                  const std::vector<diagnosis::Finding>& verdict) {
  // rd borrows locations for this call only.
  Renderer rd(locations);
  Json j;
  j["schema"] = kSchemaId;
  j["id"] = r.id;
  j["started"] = Rfc3339(r.started);
  // base is null when the record carries none.
  j["base"] = r.base ? rd.Base(*r.base) : Json(nullptr);
  Json findings = Json::array();
  for (const record::Entry& e : r.entries) {
    // Each entry becomes one findings element, in record order. Notes carry only their text.
    std::visit(base::Overloaded{[&](const record::Command& c) { findings.push_back(rd.Command(c)); },
                                [&](const record::Fetch& f) { findings.push_back(rd.Fetch(f)); },
                                [&](const record::Upload& u) { findings.push_back(Renderer::Upload(u)); },
                                [&](const record::Note& n) {
                                  findings.push_back(Json{{"kind", "note"}, {"text", n.text}});
                                }},
               e);
  }
  j["findings"] = std::move(findings);
  // ending is null when the record holds no ending.
  if (r.ending) {
    j["ending"] = Json{
        {"kind", EndingName(r.ending->kind)}, {"at", Rfc3339(r.ending->at)}, {"exit_status", r.ending->exit_status}};
  } else {
    j["ending"] = nullptr;
  }
  Json locs = Json::array();
  // Every given location is listed, not just those an answer matched. Empty fields become null.
  for (const record::Location& l : locations) {
    locs.push_back(Json{{"address", l.address},
                        {"location", OrNull(l.location)},
                        {"country", OrNull(l.country)},
                        {"region", OrNull(l.region)},
                        {"city", OrNull(l.city)},
                        {"isp", OrNull(l.isp)}});
  }
  j["locations"] = std::move(locs);
  Json dates = Json::array();
  for (const record::ServerDate& d : r.server_dates) {
    // The server's date string passes through unchanged. The time it was received is formatted
    // like the other times.
    dates.push_back(Json{{"server", d.server}, {"date", d.date}, {"received", Rfc3339(d.received)}});
  }
  j["server_dates"] = std::move(dates);
  Json judged = Json::array();
  for (const diagnosis::Finding& f : verdict) {
    Json v{{"code", f.code},
           {"severity", diagnosis::SeverityName(f.severity)},
           {"sentence", f.sentence},
           {"evidence", f.evidence}};
    // because is left out when empty, while code, severity, sentence and evidence are always
    // present.
    if (!f.because.empty()) v["because"] = f.because;
    judged.push_back(std::move(v));
  }
  j["verdict"] = std::move(judged);
  return j;
}

}  // namespace report
