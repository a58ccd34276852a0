// The whole report of a download and upload run, from a record with a fixed
// clock and identifier, compared byte for byte with stored copies of its
// text and JSON renderings (src/tool/report/testdata/golden_report.*). A change of
// either rendering shows here as a diff of the stored file; rewrite the
// copies with KORVANIX_UPDATE_GOLDEN=1 only when the change is meant.
#include <gtest/gtest.h>

#include "report/render_json.h"
#include "report/render_text.h"
#include "report/verdict.h"
#include "testing/golden_file.h"

namespace report {
namespace {

using std::chrono::milliseconds;

// Run time: 2026-12-15T13:00:00Z plus `ms`.
record::Time At(int64_t ms) { return record::Time(milliseconds(1797339600000 + ms)); }

record::Command Cmd(record::Section section, std::string program, std::vector<std::string> args, std::string output,
                    int64_t at_ms, int exit_status) {
  record::Command c;
  c.section = section;
  c.program = std::move(program);
  c.args = std::move(args);
  c.started = At(at_ms);
  c.ended = At(at_ms + 4000);
  c.done = true;
  c.exit_status = exit_status;
  if (exit_status != 0) c.error = "exit status " + std::to_string(exit_status);
  c.raw_output = output;
  c.output = std::move(output);
  return c;
}

record::Fetch Download(record::Section section, bool range, int64_t at_ms) {
  record::Fetch f;
  f.section = section;
  f.url = "https://cdn.example.com:8443/600000.bin";
  f.https = true;
  f.request_headers = {{"User-Agent", "Korvanix/1.0"}, {"Accept", "*/*"}, {"Authorization", "******"}};
  if (range) f.request_headers.push_back({"Range", "bytes=511999-512000"});
  f.host_override = range ? "" : "cdn.example.com";
  f.started = At(at_ms);
  f.ended = At(at_ms + 250);
  f.response = record::Response{range ? 206 : 200,
                                range ? "206 Partial Content" : "200 OK",
                                {{"Server", "nginx"}, {"Content-Length", range ? "2" : "600000"}},
                                range ? 2 : 600000};
  f.body_bytes = range ? 2 : 600000;
  f.wire_bytes = f.body_bytes;
  f.done = true;
  f.time_to_header_ms = 12;
  f.timings = {1500, 2600, 9100, 11800, 243000};
  f.peer = record::Peer{
      "203.0.113.7", 8443, "1.1", 0,
      record::Tls{"TLSv1.3", "TLS_AES_256_GCM_SHA384", "CN=cdn.example.com", "CN=Example CA", At(31536000000)}};
  return f;
}

record::Record GoldenRun() {
  record::Record r;
  r.id = "GoLdEnRePoRt_id-";
  r.started = At(0);
  r.base = record::BaseInfo{"https://alice:******@cdn.example.com:8443/600000.bin",
                            record::Answer{"198.51.100.20\n", ""}, record::Answer{"192.0.2.53", ""}, "linux_amd64",
                            "korvanix -download -s https://alice:******@cdn.example.com:8443/600000.bin -H "
                            "Authorization: ******"};
  r.entries.push_back(Cmd(record::Section::kPing, "ping", {"-c", "5", "cdn.example.com"},
                          "PING cdn.example.com (203.0.113.7) 56(84) bytes of data.\n"
                          "64 bytes from 203.0.113.7: icmp_seq=1 ttl=57 time=3.1 ms\n",
                          1000, 0));
  r.entries.push_back(Cmd(record::Section::kPing, "ping", {"-c", "5", "origin.example.com:8080"},
                          "ping: origin.example.com:8080: Name or service not known\n", 5000, 2));
  r.entries.push_back(Cmd(record::Section::kDig, "dig", {"cdn.example.com"},
                          ";; ANSWER SECTION:\ncdn.example.com. 60 IN A 203.0.113.7\n", 9000, 0));
  r.entries.push_back(Download(record::Section::kGeneralDownload, false, 13000));
  r.entries.push_back(Download(record::Section::kRangeDownload, true, 14000));
  record::Upload u;
  u.mode = record::Upload::Mode::kResumable;
  u.title = "RESUMBLE PUT TO upload.example.com";
  u.target = "upload.example.com";
  u.url = "http://upload.example.com";
  u.key = "GoLdEnUpLoAdKeY_";
  u.size = 4296704;
  u.started = At(15000);
  u.ended = At(17500);
  u.done = true;
  u.ok = true;
  u.reply = R"({"hash":"FgoldenHash","key":"GoLdEnUpLoAdKeY_"})";
  u.hash = "FgoldenHash";
  u.elapsed_us = 2500000;
  u.chunks = {{0, 4194304, 2100}, {1, 102400, 900}};
  // Troubles it got past: in the JSON only, the text stays as it was.
  u.retries = 2;
  u.restarts_701 = 1;
  u.server_errors = 1;
  u.crc_mismatches = 1;
  r.entries.push_back(u);
  r.ending = record::Ending{record::Ending::Kind::kCompleted, At(18000), 0};
  r.server_dates = {{"myip.example.net", "Tue, 15 Dec 2026 13:00:00 GMT", At(200)},
                    {"up.example.com", "Tue, 15 Dec 2026 13:00:15 GMT", At(15100)}};
  return r;
}

TEST(GoldenReport, TextAndJsonOfAWholeRun) {
  const record::Record r = GoldenRun();
  const std::vector<record::Location> locations = {
      {"198.51.100.20", "Region City Isp", "Country", "Region", "City", "Isp"},
      {"192.0.2.53", ""},
      {"203.0.113.7", "Edge Node Isp", "Country", "Edge", "Node", "Isp"}};
  // The client and the node in one network and region; the resolver
  // unplaced.
  diagnosis::Places places;
  places["198.51.100.20"] = {"Isp", "Country", "Region"};
  places["203.0.113.7"] = {"Isp", "Country", "Region"};
  const Verdict v = Judge(r, places, locations, {"origin.example.com:8080", "www.example.com", "upload.example.com"});
  testing_support::ExpectGolden("src/tool/report/testdata/golden_report.txt", RenderText(r) + SummarySection(v.lines));
  testing_support::ExpectGolden("src/tool/report/testdata/golden_report.json",
                                RenderJson(r, locations, v.findings).dump(2) + "\n");
}

}  // namespace
}  // namespace report
