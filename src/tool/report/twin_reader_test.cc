/*
 * Tests the twin reader by round trip. Back rebuilds JSON in the twin's own shape from a parsed
 * Twin, and each golden file must compare equal to its own parse, so any member the reader drops
 * or misreads shows up as a difference. Opt, Headers, Span, Measured, Finding and Answer each
 * mirror one part of the model and write null for an absent optional. The other tests check
 * ParseRfc3339Ms against fixed texts, check that odd or older twins read with members absent
 * instead of failing, and check that non-reports are refused with the expected reason prefix.
 */
#include "report/twin_reader.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/source_files.h"

namespace report {
namespace {

using Json = nlohmann::json;

// The twin's members back as JSON, from the model, in the twin's own shape:
// what the reader dropped or misread shows as a difference from the file.
Json Opt(const std::optional<std::string>& s) { return s ? Json(*s) : Json(); }
// Absent optionals come back as null, so a member the reader lost can only match a null in the
// file.
Json Opt(const std::optional<int64_t>& v) { return v ? Json(*v) : Json(); }
Json Opt(const std::optional<double>& v) { return v ? Json(*v) : Json(); }
// A time comes back as its text, not its milliseconds, so the round trip checks that the text is
// kept verbatim.
Json Opt(const std::optional<TwinTime>& t) { return t ? Json(t->text) : Json(); }

Json Headers(const std::vector<TwinHeader>& hs) {
  Json a = Json::array();
  for (const TwinHeader& h : hs) a.push_back({{"name", h.name}, {"value", h.value}});
  return a;
}

// Adds the span's four members to the finding object that already holds its kind.
Json Span(Json j, const TwinSpan& s) {
  j["title"] = s.title;
  j["started"] = Opt(s.started);
  j["ended"] = Opt(s.ended);
  j["done"] = s.done;
  return j;
}

// monostate comes back as null.
Json Measured(const TwinCommand& c) {
  if (const auto* p = std::get_if<TwinPing>(&c.measured)) {
    return {{"sent", p->sent},
            {"received", p->received},
            {"loss_percent", Opt(p->loss_percent)},
            {"rtt_ms", {{"min", Opt(p->rtt_min_ms)}, {"avg", Opt(p->rtt_avg_ms)}, {"max", Opt(p->rtt_max_ms)}}}};
  }
  if (const auto* r = std::get_if<TwinRoute>(&c.measured)) {
    Json hops = Json::array();
    for (const TwinHop& h : r->hops) {
      Json rtts = Json::array();
      // Each absent probe time comes back as null at its own index.
      for (const auto& t : h.rtt_ms) rtts.push_back(Opt(t));
      hops.push_back({{"ttl", h.ttl}, {"address", Opt(h.address)}, {"rtt_ms", rtts}});
    }
    return {{"hops", hops}, {"reached", r->reached}};
  }
  if (const auto* l = std::get_if<TwinLookup>(&c.measured)) {
    return {{"status", Opt(l->status)}, {"server", Opt(l->server)}, {"answers", l->answers}, {"cnames", l->cnames}};
  }
  return nullptr;
}

Json Finding(const TwinFinding& f) {
  if (const auto* c = std::get_if<TwinCommand>(&f)) {
    Json j = Span({{"kind", "command"}}, c->span);
    j["program"] = c->program;
    j["args"] = c->args;
    j["exit_status"] = Opt(c->exit_status);
    j["error"] = c->error;
    j["raw_output"] = c->raw_output;
    j["output"] = c->output;
    j["measured"] = Measured(*c);
    // family is written only when non-empty, so an empty one compares equal to a finding without
    // the member.
    if (!c->family.empty()) j["family"] = c->family;
    return j;
  }
  if (const auto* x = std::get_if<TwinFetch>(&f)) {
    Json j = Span({{"kind", "fetch"}}, x->span);
    j["url"] = x->url;
    j["host_override"] = x->host_override;
    j["https"] = x->https;
    j["request_headers"] = Headers(x->request_headers);
    j["request_error"] = x->request_error;
    j["redirects"] = Json::array();
    for (const auto& r : x->redirects) j["redirects"].push_back({{"status", r.status}, {"location", r.location}});
    // The response is written as null when absent and as a full object otherwise.
    j["response"] = nullptr;
    if (x->response) {
      j["response"] = {{"status_code", x->response->status_code},
                       {"status", x->response->status},
                       {"headers", Headers(x->response->headers)},
                       {"content_length_bytes", x->response->content_length}};
    }
    j["error"] = x->error;
    j["body_bytes"] = x->body_bytes;
    j["wire_bytes"] = x->wire_bytes;
    if (x->statistics) {
      const TwinStatistics& s = *x->statistics;
      j["statistics"] = {{"time_elapsed_ms", Opt(s.time_elapsed_ms)},
                         {"name_lookup_ms", Opt(s.name_lookup_ms)},
                         {"connect_ms", Opt(s.connect_ms)},
                         {"tls_handshake_ms", Opt(s.tls_handshake_ms)},
                         {"transfer_time_ms", Opt(s.transfer_time_ms)},
                         {"average_speed_kib_per_s", Opt(s.average_speed_kib_per_s)}};
      // The two latency members are written only when present, while the other statistics become
      // null when absent.
      if (s.latency_idle_ms) j["statistics"]["latency_idle_ms"] = *s.latency_idle_ms;
      if (s.latency_loaded_ms) j["statistics"]["latency_loaded_ms"] = *s.latency_loaded_ms;
    }
    if (x->timings) {
      const TwinTimings& t = *x->timings;
      j["timings"] = {{"name_lookup_us", t.name_lookup_us},
                      {"connect_us", t.connect_us},
                      {"tls_handshake_us", t.tls_handshake_us},
                      {"start_transfer_us", t.start_transfer_us},
                      {"total_us", t.total_us}};
    }
    if (x->peer) {
      const TwinPeer& p = *x->peer;
      j["peer"] = {{"address", p.address},
                   {"location", Opt(p.location)},
                   {"port", p.port},
                   {"http_version", p.http_version},
                   {"redirects", p.redirects}};
      if (p.tls) {
        j["peer"]["tls"] = {{"version", p.tls->version},
                            {"cipher", p.tls->cipher},
                            {"cert_subject", p.tls->cert_subject},
                            {"cert_issuer", p.tls->cert_issuer},
                            {"cert_expiry", Opt(p.tls->cert_expiry)}};
      }
    }
    j["save_error"] = x->save_error;
    j["failure"] = x->failure;
    j["tls_verify_result"] = x->tls_verify_result;
    j["aimed_at"] = x->aimed_at;
    if (!x->family.empty()) j["family"] = x->family;
    if (x->stopped_at_bound_ms) j["stopped_at_bound_ms"] = *x->stopped_at_bound_ms;
    return j;
  }
  if (const auto* u = std::get_if<TwinUpload>(&f)) {
    Json j = Span({{"kind", "upload"}}, u->span);
    j["mode"] = u->mode;
    j["target"] = u->target;
    j["url"] = u->url;
    j["key"] = u->key;
    j["size_bytes"] = u->size_bytes;
    // ok is written only when known, and error, reply and hash are written only alongside it.
    if (u->ok) j["ok"] = *u->ok;
    if (u->ok) {
      j["error"] = u->error;
      j["reply"] = u->reply;
      j["hash"] = u->hash;
    }
    if (u->elapsed_ms) j["elapsed_ms"] = *u->elapsed_ms;
    if (u->elapsed_us) j["elapsed_us"] = *u->elapsed_us;
    if (u->average_speed_kib_per_s) j["average_speed_kib_per_s"] = *u->average_speed_kib_per_s;
    j["chunks"] = Json::array();
    for (const auto& c : u->chunks) {
      j["chunks"].push_back({{"block", c.block}, {"block_offset_bytes", c.block_offset_bytes}, {"at_ms", c.at_ms}});
    }
    j["block_errors"] = u->block_errors;
    j["retries"] = u->retries;
    j["restarts_701"] = u->restarts_701;
    j["server_errors"] = u->server_errors;
    j["crc_mismatches"] = u->crc_mismatches;
    if (u->status) j["status"] = *u->status;
    return j;
  }
  // A note is the only alternative left after the three checks above.
  return {{"kind", "note"}, {"text", std::get<TwinNote>(f).text}};
}

Json Answer(const TwinAnswer& a) {
  // An answer with an error comes back as that error alone, without address or location.
  if (!a.error.empty()) return {{"error", a.error}};
  return {{"address", a.address}, {"location", Opt(a.location)}};
}

Json Back(const Twin& t) {
  Json j;
  // Written as the one schema ReadTwin accepts, which any twin that read successfully must have
  // had.
  j["schema"] = "korvanix-report/1";
  j["id"] = t.id;
  j["started"] = Opt(t.started);
  j["base"] = nullptr;
  if (t.base) {
    // proxies is always written when base is present; the other four base members are written only
    // when set.
    j["base"] = {{"test_url", t.base->test_url}, {"proxies", t.base->proxies}};
    if (t.base->local_addr) j["base"]["local_addr"] = Answer(*t.base->local_addr);
    if (t.base->dns_resolver) j["base"]["dns_resolver"] = Answer(*t.base->dns_resolver);
    if (t.base->os) j["base"]["os"] = *t.base->os;
    if (t.base->command_line) j["base"]["command_line"] = *t.base->command_line;
  }
  j["findings"] = Json::array();
  for (const TwinFinding& f : t.findings) j["findings"].push_back(Finding(f));
  j["ending"] = nullptr;
  if (t.ending)
    j["ending"] = {{"kind", t.ending->kind}, {"at", Opt(t.ending->at)}, {"exit_status", Opt(t.ending->exit_status)}};
  j["locations"] = Json::array();
  for (const TwinLocation& l : t.locations) {
    j["locations"].push_back({{"address", l.address},
                              {"location", Opt(l.location)},
                              {"country", Opt(l.country)},
                              {"region", Opt(l.region)},
                              {"city", Opt(l.city)},
                              {"isp", Opt(l.isp)}});
  }
  j["server_dates"] = Json::array();
  for (const TwinServerDate& d : t.server_dates) {
    j["server_dates"].push_back({{"server", d.server}, {"date", d.date}, {"received", Opt(d.received)}});
  }
  j["verdict"] = Json::array();
  for (const TwinVerdict& v : t.verdict) {
    Json e = {{"code", v.code}, {"severity", v.severity}, {"sentence", v.sentence}, {"evidence", v.evidence}};
    // because is written only when non-empty, so an empty one matches a verdict without it.
    if (!v.because.empty()) e["because"] = v.because;
    j["verdict"].push_back(e);
  }
  return j;
}

// nlohmann's default object is a sorted map, so member order does not matter in the comparison,
// only each member and its value.
TEST(TwinReader, GoldenTwinsComeBackWhole) {
  for (const char* path : {"src/tool/run/testdata/golden_run.json", "src/tool/report/testdata/golden_report.json"}) {
    const std::string text = testing_support::ReadSourceFile(path);
    ASSERT_FALSE(text.empty()) << path;
    base::Result<Twin> t = ReadTwin(text);
    ASSERT_TRUE(t.ok()) << path << ": " << t.error().message();
    EXPECT_EQ(Back(*t), Json::parse(text)) << path;
    EXPECT_FALSE(t->findings.empty());
    EXPECT_FALSE(t->verdict.empty());
  }
}

// Covers fractions of one and three digits, Z and numeric zones, and a time just before the epoch
// giving -1. It also covers each way a text is refused: a day the month lacks, a space for T, no
// zone, a dot without digits, an offset without a colon, and empty text.
TEST(TwinReader, TimesReadAsMillisecondsSinceTheEpoch) {
  const struct {
    const char* text;
    std::optional<int64_t> ms;
  } cases[] = {
      {"1970-01-01T00:00:00.000+00:00", 0},
      {"2026-12-16T15:13:10.123+00:00", 1797433990123},
      {"2026-12-16T15:13:10Z", 1797433990000},
      {"2026-12-16T16:13:10.5+01:00", 1797433990500},
      {"1969-12-31T23:59:59.999+00:00", -1},
      {"2026-02-30T00:00:00Z", std::nullopt},
      {"2026-12-16 15:13:10Z", std::nullopt},
      {"2026-12-16T15:13:10", std::nullopt},
      {"2026-12-16T15:13:10.Z", std::nullopt},
      {"2026-12-16T15:13:10+0100", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseRfc3339Ms(c.text), c.ms) << c.text;
}

TEST(TwinReader, OlderAndOddTwinsShowWhatTheyHold) {
  // The least a report can be; members of other types read as absent.
  base::Result<Twin> bare = ReadTwin(R"({"schema": "korvanix-report/1"})");
  // The smallest text that still reads as a report; every member keeps its default.
  ASSERT_TRUE(bare.ok());
  EXPECT_TRUE(bare->id.empty());
  EXPECT_FALSE(bare->base);
  EXPECT_TRUE(bare->findings.empty());
  EXPECT_TRUE(bare->verdict.empty());

  // Each odd value here is checked below. "id": 7 reads empty, "yesterday" keeps its text without
  // ms, a string local_addr is absent, and the number in args is dropped. The unknown kind and the
  // bare string leave three findings, a string response is absent, "fast" leaves connect_ms
  // absent, and the chunk 2 is dropped.
  base::Result<Twin> old = ReadTwin(R"({"schema": "korvanix-report/1", "id": 7, "started": "yesterday",
    "base": {"test_url": "http://h/", "local_addr": "1.2.3.4"},
    "findings": [
      {"kind": "command", "title": "PING", "program": "ping", "args": ["h", 3], "output": "x"},
      {"kind": "fetch", "title": "GENERAL DOWNLOAD", "started": "2026-12-16T15:13:10Z", "response": "200",
       "statistics": {"connect_ms": "fast", "average_speed_kib_per_s": 12.7}},
      {"kind": "telepathy", "title": "a kind of a later version"},
      "not an object",
      {"kind": "upload", "title": "UP", "done": false, "chunks": [{"block": 1}, 2]}
    ],
    "locations": [{"address": "1.2.3.4", "location": "Somewhere"}],
    "verdict": [{"code": "path_loss", "severity": "fault"}, {"code": "connect_slow", "because": "path_loss"}]})");
  ASSERT_TRUE(old.ok()) << old.error().message();
  EXPECT_TRUE(old->id.empty());
  ASSERT_TRUE(old->started);
  EXPECT_FALSE(old->started->ms);
  ASSERT_TRUE(old->base);
  EXPECT_FALSE(old->base->local_addr);
  ASSERT_EQ(old->findings.size(), 3u);
  const auto& c = std::get<TwinCommand>(old->findings[0]);
  EXPECT_EQ(c.args, std::vector<std::string>{"h"});
  EXPECT_FALSE(c.exit_status);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(c.measured));
  const auto& f = std::get<TwinFetch>(old->findings[1]);
  EXPECT_EQ(f.span.started->ms, 1797433990000);
  EXPECT_FALSE(f.response);
  EXPECT_FALSE(f.statistics->connect_ms);
  // The integer reader is expected to give 12 for 12.7.
  EXPECT_EQ(f.statistics->average_speed_kib_per_s, 12);
  EXPECT_FALSE(f.timings);
  const auto& u = std::get<TwinUpload>(old->findings[2]);
  // "done": false with no ok member leaves ok absent.
  EXPECT_FALSE(u.ok);
  EXPECT_EQ(u.chunks.size(), 1u);
  EXPECT_EQ(old->locations[0].location, "Somewhere");
  EXPECT_FALSE(old->locations[0].isp);
  // The second verdict has no sentence or severity, yet its because is still read.
  EXPECT_EQ(old->verdict[1].because, "path_loss");
  EXPECT_TRUE(old->verdict[1].sentence.empty());
}

// The truncated object and the plain text fail to decode. "[1, 2]" is JSON but not an object, and
// a numeric schema is reported as no schema because the reader takes only a string.
TEST(TwinReader, RefusesWhatIsNotAReport) {
  const struct {
    const char* text;
    const char* reason;
  } cases[] = {
      {"", "not JSON"},
      {"{\"schema\": \"korvanix-report/1\"", "not JSON"},
      {"korvanix report", "not JSON"},
      {"[1, 2]", "not a report: not a JSON object"},
      {"{\"id\": \"x\"}", "not a report: no \"schema\""},
      {"{\"schema\": \"korvanix-report/2\"}", "not a report: schema is not korvanix-report/1"},
      {"{\"schema\": 1}", "not a report: no \"schema\""},
  };
  for (const auto& c : cases) {
    base::Result<Twin> t = ReadTwin(c.text);
    ASSERT_FALSE(t.ok()) << c.text;
    // rfind at position 0 matches the reason only as a prefix, so only the start of the message is
    // pinned and any detail after it may change.
    EXPECT_EQ(t.error().message().rfind(c.reason, 0), 0u) << c.text << ": " << t.error().message();
  }
}

}  // namespace
}  // namespace report
