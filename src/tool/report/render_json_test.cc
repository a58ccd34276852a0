/*
 * Checks the JSON twin by building a record::Record by hand, or from the Sample builder, and
 * reading fields back out of RenderJson's ordered_json by key. Tests that don't need locations or
 * a verdict pass empty lists for them. Figures are compared as the whole numbers derived from the
 * record's microsecond timings and byte counts. Several tests also call RenderText on the same
 * record to pin which facts appear in both outputs and which appear only in the JSON. Command
 * findings get fixture output through diagnosis::Fixture, so each parser kind is exercised through
 * the renderer.
 */
#include "report/render_json.h"

#include <gtest/gtest.h>

#include "diagnosis/fixture_test_util.h"
#include "report/render_text.h"

namespace report {
namespace {

using std::chrono::system_clock;
using namespace std::chrono_literals;

// Each case is milliseconds since the epoch and the expected text, always UTC with three-digit
// milliseconds and "+00:00"; the -1 ms case shows a time before the epoch going down to the
// previous second with .999 rather than toward zero.
TEST(Rfc3339, UtcWithExplicitOffsetAndMilliseconds) {
  const struct {
    int64_t ms;
    std::string text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000+00:00"},
      {1797433990123, "2026-12-16T15:13:10.123+00:00"},
      {-1, "1969-12-31T23:59:59.999+00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Rfc3339(system_clock::time_point(std::chrono::milliseconds(c.ms))), c.text) << c.ms;
  }
}

// One finished https download and one finished resumable upload, ended by the time limit; the
// tests below derive their expected figures from these numbers.
record::Record Sample() {
  record::Record r;
  r.id = "AAAAAAAAAAAAAAAA";
  // The local address answer keeps a trailing line break; the resolver answer holds only an error.
  r.base = record::BaseInfo{"http://h/x", record::Answer{"1.2.3.4\n", ""}, record::Answer{"", "refused"}, "linux_amd64",
                            "korvanix -download"};
  record::Fetch f;
  f.section = record::Section::kGeneralDownload;
  f.https = true;
  f.done = true;
  f.response = record::Response{200, "200 OK", {{"Server", "s"}}, 10};
  f.body_bytes = 1048576;
  // Microseconds from the start of the exchange, with the total last; the JSON statistics turn the
  // first three into each phase's own share in milliseconds.
  f.timings = {2000, 5000, 12000, 20000, 1000000};
  f.time_to_header_ms = 21;
  f.peer =
      record::Peer{"1.2.3.4", 443, "1.1", 1, record::Tls{"TLSv1.3", "TLS_AES_128_GCM_SHA256", "CN=h", "CN=ca", {}}};
  r.entries.push_back(f);
  record::Upload u;
  u.title = "UP TO h";
  u.mode = record::Upload::Mode::kResumable;
  u.done = true;
  u.ok = true;
  u.size = 2048;
  u.elapsed_us = 1000000;
  // Of this chunk only the second value is checked, as block_offset_bytes.
  u.chunks = {{0, 1024, 3}};
  r.entries.push_back(u);
  r.ending = record::Ending{record::Ending::Kind::kTimeLimit, {}, -1};
  return r;
}

TEST(RenderJson, FiguresCarryTheTextsNumbersAndLocationsSitBesideAddresses) {
  // The first location's address equals both the local address and the peer's, so its answer
  // appears beside each of them; the "::1" entry has an empty answer.
  const auto j =
      RenderJson(Sample(), {{"1.2.3.4", "Region City Isp", "Country", "Region", "", "Isp"}, {"::1", ""}}, {});
  EXPECT_EQ(j["schema"], "korvanix-report/1");
  // The trailing line break of the local address answer is gone in the JSON.
  EXPECT_EQ(j["base"]["local_addr"]["address"], "1.2.3.4");
  EXPECT_EQ(j["base"]["local_addr"]["location"], "Region City Isp");
  EXPECT_EQ(j["base"]["dns_resolver"]["error"], "refused");
  const auto& f = j["findings"][0];
  EXPECT_EQ(f["kind"], "fetch");
  // Each figure is PhaseMs: lookup 0 to 2000 µs gives 2, connect 2000 to 5000 gives 3, TLS 5000 to
  // 12000 gives 7, transfer 0 to 1000000 gives 1000; the speed is 1048576 bytes over one second
  // divided by 1024, giving 1024.
  EXPECT_EQ(f["statistics"]["name_lookup_ms"], 2);
  EXPECT_EQ(f["statistics"]["connect_ms"], 3);
  EXPECT_EQ(f["statistics"]["tls_handshake_ms"], 7);
  EXPECT_EQ(f["statistics"]["transfer_time_ms"], 1000);
  EXPECT_EQ(f["statistics"]["average_speed_kib_per_s"], 1024);
  EXPECT_EQ(f["peer"]["location"], "Region City Isp");
  EXPECT_EQ(f["peer"]["tls"]["version"], "TLSv1.3");
  const auto& u = j["findings"][1];
  EXPECT_EQ(u["mode"], "resumable");
  EXPECT_EQ(u["elapsed_ms"], 1000);
  // 2048 bytes in 1000000 µs: 2048 × 1000000 / 1000000 / 1024 = 2.
  EXPECT_EQ(u["average_speed_kib_per_s"], 2);
  EXPECT_EQ(u["chunks"][0]["block_offset_bytes"], 1024);
  EXPECT_EQ(j["ending"]["kind"], "time_limit");
  EXPECT_EQ(j["ending"]["exit_status"], -1);
  // Empty strings in a location answer come out as null, not "", so the "::1" entry is null in
  // every field but its address.
  EXPECT_EQ(j["locations"][0], nlohmann::ordered_json::parse(R"({"address": "1.2.3.4", "location": "Region City Isp",
      "country": "Country", "region": "Region", "city": null, "isp": "Isp"})"));
  EXPECT_EQ(j["locations"][1], nlohmann::ordered_json::parse(R"({"address": "::1", "location": null,
      "country": null, "region": null, "city": null, "isp": null})"));
}

TEST(RenderJson, LatencyFiguresAsTheTextShowsThemOnlyWhenMeasured) {
  record::Record r = Sample();
  auto& f = std::get<record::Fetch>(r.entries[0]);
  // Without a measured median the key is left out, not written as null.
  EXPECT_FALSE(RenderJson(r, {}, {})["findings"][0]["statistics"].contains("latency_idle_ms"));
  f.latency_idle_ms = 20.9;
  f.latency_loaded_ms = 0.4;
  auto stats = RenderJson(r, {}, {})["findings"][0]["statistics"];
  // Medians are cut to whole milliseconds as WholeMs does for the text: 20.9 gives 20 and 0.4
  // gives 0.
  EXPECT_EQ(stats["latency_idle_ms"], 20);
  EXPECT_EQ(stats["latency_loaded_ms"], 0);
  f.latency_loaded_ms.reset();
  stats = RenderJson(r, {}, {})["findings"][0]["statistics"];
  EXPECT_EQ(stats["latency_idle_ms"], 20);
  EXPECT_FALSE(stats.contains("latency_loaded_ms"));
  // The text shows the same figures after the node's address.
  f.latency_loaded_ms = 180.0;
  // In the text the latency lines follow the remote address line, and 180.0 shows as 180.
  EXPECT_NE(RenderText(r).find("> Remote Address: 1.2.3.4:443\n> Latency Idle: 20 ms\n> Latency Loaded: 180 ms\n"),
            std::string::npos);
}

TEST(RenderJson, TheFamilyAndTheBoundsStopOnlyWhereSet) {
  record::Record r = Sample();
  record::Command ping;
  ping.section = record::Section::kPing;
  ping.program = "ping";
  r.entries.push_back(ping);
  auto j = RenderJson(r, {}, {});
  // findings[0] is the fetch and findings[2] the ping added here; neither carries these keys while
  // they are unset.
  for (const auto& finding : {j["findings"][0], j["findings"][2]}) {
    EXPECT_FALSE(finding.contains("family"));
    EXPECT_FALSE(finding.contains("stopped_at_bound_ms"));
  }
  auto& f = std::get<record::Fetch>(r.entries[0]);
  f.family = "ipv6";
  f.stopped_at_bound_ms = 20000;
  std::get<record::Command>(r.entries[2]).family = "ipv4";
  j = RenderJson(r, {}, {});
  EXPECT_EQ(j["findings"][0]["family"], "ipv6");
  EXPECT_EQ(j["findings"][0]["stopped_at_bound_ms"], 20000);
  EXPECT_EQ(j["findings"][2]["family"], "ipv4");
  // The text says where the fetch stopped, before its figures.
  EXPECT_NE(RenderText(r).find("\n> Stopped at the comparison's bound: 1048576 bytes in 20000 ms\n> Bytes read from "
                               "body: 1048576 bytes"),
            std::string::npos);
}

// A fetch with an error and no response has no statistics key and a null response, and a record
// with no base gives a null "base".
TEST(RenderJson, AFetchThatFailedHasNoStatistics) {
  record::Record r;
  record::Fetch f;
  f.done = true;
  f.error = "connection refused";
  r.entries.push_back(f);
  const auto j = RenderJson(r, {}, {});
  EXPECT_FALSE(j["findings"][0].contains("statistics"));
  EXPECT_TRUE(j["findings"][0]["response"].is_null());
  EXPECT_TRUE(j["base"].is_null());
}

TEST(RenderJson, UploadTroublesAreInTheTwinAndNotInTheText) {
  record::Upload failed;
  failed.title = "UP TO h";
  failed.done = true;
  failed.error = "bad token";
  failed.retries = 4;
  failed.restarts_701 = 1;
  failed.server_errors = 2;
  failed.crc_mismatches = 3;
  failed.status = 401;
  // A copy of the failed upload with only the counters zeroed and the status cleared, so any
  // difference in the text could only come from those fields.
  record::Upload clean = failed;
  clean.retries = clean.restarts_701 = clean.server_errors = clean.crc_mismatches = 0;
  clean.status.reset();

  record::Record r;
  r.entries = {failed, clean};
  const auto j = RenderJson(r, {}, {});
  const auto& u = j["findings"][0];
  EXPECT_EQ(u["retries"], 4);
  EXPECT_EQ(u["restarts_701"], 1);
  EXPECT_EQ(u["server_errors"], 2);
  EXPECT_EQ(u["crc_mismatches"], 3);
  EXPECT_EQ(u["status"], 401);
  const auto& c = j["findings"][1];
  // Zero counters are still written; only the optional status is left out when unset.
  EXPECT_EQ(c["retries"], 0);
  EXPECT_EQ(c["crc_mismatches"], 0);
  EXPECT_FALSE(c.contains("status"));

  // The text report shows none of it.
  record::Record one, other;
  one.entries = {failed};
  other.entries = {clean};
  // The two texts are equal, so neither the counters nor the status reach the text report.
  EXPECT_EQ(RenderText(one), RenderText(other));
}

TEST(RenderJson, VerdictKeepsTheRankedOrderAndSeverityNames) {
  const std::vector<diagnosis::Finding> verdict = {
      {"http_forbidden", diagnosis::Severity::kFault, "The server refused the file (403).", "status 403"},
      {"bufferbloat", diagnosis::Severity::kWarning, "The link is overfilled.", "latency idle 20 ms, loaded 400 ms"},
      {"none", diagnosis::Severity::kOk, "No fault found", ""},
  };
  // The entries keep the order they are passed in, with each severity written as a lower-case
  // name.
  const auto j = RenderJson(record::Record{}, {}, verdict);
  const nlohmann::ordered_json want = nlohmann::ordered_json::parse(R"([
    {"code": "http_forbidden", "severity": "fault", "sentence": "The server refused the file (403).",
     "evidence": "status 403"},
    {"code": "bufferbloat", "severity": "warning", "sentence": "The link is overfilled.",
     "evidence": "latency idle 20 ms, loaded 400 ms"},
    {"code": "none", "severity": "ok", "sentence": "No fault found", "evidence": ""}
  ])");
  EXPECT_EQ(j["verdict"], want);
  // An empty verdict is an empty array, not null or a missing key.
  EXPECT_EQ(RenderJson(record::Record{}, {}, {})["verdict"].dump(), "[]");
}

// Each case gives a section, raw output and the expected "measured" value as JSON text; output
// that the section's parser doesn't understand yields null.
TEST(RenderJson, CommandsCarryWhatTheyMeasuredByTheirKind) {
  const struct {
    record::Section section;
    std::string output;
    const char* measured;  // JSON
  } cases[] = {
      {record::Section::kPing, diagnosis::Fixture("ping-loss.linux.txt"),
       R"({"sent": 5, "received": 4, "loss_percent": 20.0,
           "rtt_ms": {"min": 84.9, "avg": 85.3, "max": 86.1}})"},
      // No reply: no round-trip times.
      {record::Section::kPing, diagnosis::Fixture("ping-all-lost.linux.txt"),
       R"({"sent": 5, "received": 0, "loss_percent": 100.0, "rtt_ms": {"min": null, "avg": null, "max": null}})"},
      {record::Section::kPing, diagnosis::Fixture("ping-unknown-host.linux.txt"), "null"},
      // A timed-out probe is null; a hop no probe of which was answered has
      // no address.
      {record::Section::kTraceroute,
       "traceroute to 198.51.100.7 (198.51.100.7), 20 hops max, 60 byte packets\n"
       " 1  192.168.1.1  0.498 ms *  0.42 ms\n"
       " 2  * * *\n",
       R"({"hops": [{"ttl": 1, "address": "192.168.1.1", "rtt_ms": [0.498, null, 0.42]},
                    {"ttl": 2, "address": null, "rtt_ms": [null, null, null]}],
           "reached": false})"},
      {record::Section::kTracert, diagnosis::Fixture("tracert.en.txt"),
       R"({"hops": [{"ttl": 1, "address": "192.168.1.1", "rtt_ms": [0.0, 0.0, 0.0]},
                    {"ttl": 2, "address": "10.10.0.1", "rtt_ms": [3.0, 2.0, 3.0]},
                    {"ttl": 3, "address": null, "rtt_ms": [null, null, null]},
                    {"ttl": 4, "address": "198.51.100.34", "rtt_ms": [12.0, 11.0, 12.0]},
                    {"ttl": 5, "address": "203.0.113.10", "rtt_ms": [85.0, 84.0, null]}],
           "reached": true})"},
      {record::Section::kTraceroute, "traceroute: unknown host nosuch.example\n", "null"},
      {record::Section::kDig, diagnosis::Fixture("dig.linux.txt"),
       R"({"status": "NOERROR", "server": "192.168.1.1", "answers": ["203.0.113.10", "203.0.113.11"],
           "cnames": ["dl.example.com", "dl.example.com.edge.example.net", "dl.example.com.cdn.example.net"]})"},
      {record::Section::kDig, diagnosis::Fixture("dig-nxdomain.linux.txt"),
       R"({"status": "NXDOMAIN", "server": "192.168.1.1", "answers": [], "cnames": []})"},
      {record::Section::kDig, diagnosis::Fixture("dig-timeout.linux.txt"),
       R"({"status": "no reply", "server": "192.168.1.1", "answers": [], "cnames": []})"},
      {record::Section::kDig, "dig: command not found\n", "null"},
      {record::Section::kNslookup, diagnosis::Fixture("nslookup.en.txt"),
       R"({"status": "NOERROR", "server": "192.168.1.1",
           "answers": ["2001:db8::10", "203.0.113.10", "203.0.113.11"],
           "cnames": ["dl.example.com", "dl.example.com.cdn.example.net"]})"},
      // The kind is the section's: a lookup's output in a ping's section is
      // read as a ping (and not understood).
      {record::Section::kPing, diagnosis::Fixture("dig.linux.txt"), "null"},
  };
  // Each case is rendered as a record holding only that command, so its finding is always at index
  // 0.
  for (const auto& c : cases) {
    record::Command cmd;
    cmd.section = c.section;
    cmd.output = c.output;
    record::Record r;
    r.entries.push_back(cmd);
    // On failure the section title and raw output are printed to tell the cases apart.
    EXPECT_EQ(RenderJson(r, {}, {})["findings"][0]["measured"], nlohmann::ordered_json::parse(c.measured))
        << record::SectionTitle(c.section) << ": " << c.output;
  }
}

// With no server dates the key is still present as an empty array. Each date keeps the header text
// as received, beside its receiving time in Rfc3339 form with milliseconds. The text report stays
// the same either way.
TEST(RenderJson, ServerDatesInTheTwinOnly) {
  record::Record r = Sample();
  const std::string text = RenderText(r);
  EXPECT_EQ(RenderJson(r, {}, {})["server_dates"].dump(), "[]");
  r.server_dates = {{"echo.example:8080", "Mon, 01 Mar 2027 09:30:00 GMT", system_clock::time_point(1803893400123ms)},
                    {"loc.example", "garbled\\x0a", system_clock::time_point(1803893460000ms)}};
  EXPECT_EQ(RenderJson(r, {}, {})["server_dates"], nlohmann::ordered_json::parse(R"([
    {"server": "echo.example:8080", "date": "Mon, 01 Mar 2027 09:30:00 GMT", "received": "2027-03-01T09:30:00.123+00:00"},
    {"server": "loc.example", "date": "garbled\\x0a", "received": "2027-03-01T09:31:00.000+00:00"}
  ])"));
  EXPECT_EQ(RenderText(r), text);
}

TEST(RenderJson, AVerdictEntryNamesWhatItFollowsFromOnlyWhenItDoes) {
  std::vector<diagnosis::Finding> verdict = {
      {"path_loss", diagnosis::Severity::kFault, "Packets are lost.", "loss 40%"},
      {"connect_slow", diagnosis::Severity::kWarning, "Connecting is slow.", "connect 900 ms"},
  };
  // Only the second entry gets a "because"; the first, left unset, must have no such key at all.
  verdict[1].because = "path_loss";
  const auto j = RenderJson(record::Record{}, {}, verdict)["verdict"];
  EXPECT_FALSE(j[0].contains("because"));
  EXPECT_EQ(j[1]["because"], "path_loss");
  // The evidence stays as the rules wrote it.
  EXPECT_EQ(j[1]["evidence"], "connect 900 ms");
}

}  // namespace
}  // namespace report
