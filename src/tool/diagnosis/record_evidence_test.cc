/*
 * Tests how EvidenceFromRecord turns a recorded diagnostic run into the Evidence figures that the
 * rules judge. Each test starts from DownloadRun, a full record of one download step. It changes
 * one part of it (a failure, the section, the ending, a command's output, the dates) and checks
 * the fields that part drives. kHosts gives the roles by which pings and lookups are matched to
 * the host they were aimed at. The last test also calls Diagnose, to show that unreadable output
 * yields no loss or DNS finding.
 */
#include "diagnosis/record_evidence.h"

#include <gtest/gtest.h>

#include "diagnosis/fixture_test_util.h"
#include "diagnosis/rules.h"

namespace diagnosis {
namespace {

using std::chrono::system_clock;

// Roles go by position: the ping aimed at the first host lands in ping_origin and the one at the
// second in ping_public, as the first test checks. A lookup of the third host is never taken for
// the URL host's.
const RunHosts kHosts{"src.zarvo.com", "www.baidu.com", "up.zarvo.com"};

// Every command built here has finished with exit status 0, so only its output decides what is
// parsed. A test that wants a tool that never started resets exit_status and sets error itself.
record::Command Cmd(record::Section section, std::string program, std::vector<std::string> args, std::string output) {
  record::Command c;
  c.section = section;
  c.program = std::move(program);
  c.args = std::move(args);
  c.done = true;
  c.exit_status = 0;
  c.output = std::move(output);
  return c;
}

// A run of `-download -s http://dl.example.com/f.bin`: base info, the
// commands of the download step and the general download.
record::Record DownloadRun() {
  // Tests later dereference r.base (test_url, local_addr, proxies), so it must be present.
  record::Record r;
  r.base.emplace();
  r.base->test_url = "http://dl.example.com/f.bin";
  r.base->local_addr = record::Answer{"203.0.113.9\n", ""};
  r.base->dns_resolver = record::Answer{"198.51.100.53", ""};
  // The ping-loss fixture gives 4 replies received, as the first test expects; the other tests
  // rely on this ping being lossy.
  r.entries.push_back(
      Cmd(record::Section::kPing, "ping", {"-c", "5", "dl.example.com"}, Fixture("ping-loss.linux.txt")));
  r.entries.push_back(Cmd(record::Section::kPing, "ping", {"-c", "5", "src.zarvo.com"}, Fixture("ping-ok.linux.txt")));
  r.entries.push_back(
      Cmd(record::Section::kPing, "ping", {"-c", "5", "www.baidu.com"}, Fixture("ping-all-lost.linux.txt")));
  r.entries.push_back(Cmd(record::Section::kDig, "dig", {"dl.example.com"}, Fixture("dig-private.linux.txt")));
  // The upload step's lookup of its own host says nothing about the URL's.
  r.entries.push_back(Cmd(record::Section::kDig, "dig", {"up.zarvo.com"}, Fixture("dig.linux.txt")));

  record::Fetch f;
  f.section = record::Section::kGeneralDownload;
  f.url = "http://dl.example.com/f.bin";
  f.request_headers = {{"User-Agent", "Korvanix/1.0"}, {"Referer", "http://shop.example/"}};
  // The start is 50×365 days after the epoch. The clock test expects local_time to be this plus
  // the fourth timing, 1540000 µs.
  f.started = system_clock::time_point(std::chrono::hours(24 * 365 * 50));
  f.done = true;
  // The fields are status, status text, headers and announced length 2000000. Date becomes the
  // clock reading. Of the headers, only X-Cache and age are kept as cache headers, with their
  // received case and order.
  f.response = record::Response{200,
                                "200 OK",
                                {{"Content-Type", "application/octet-stream"},
                                 {"Date", "Mon, 01 Jan 2024 00:10:00 GMT"},
                                 {"X-Cache", "MISS from node"},
                                 {"age", "0"}},
                                2000000};
  f.body_bytes = 2000000;
  f.wire_bytes = 2000000;
  // The timings are in microseconds. Connect is 40000−10000 = 30 ms. A zero third value leaves
  // tls_ms unset. First byte is 1540000−40000 = 1500 ms, and transfer is 21540000−1540000 = 20000
  // ms.
  f.timings = {10000, 40000, 0, 1540000, 21540000};
  // The node address comes from the peer IP. The target "dl.example.com:80" is built without the
  // peer: it still appears when the peer is reset in the failure test.
  f.peer = record::Peer{"203.0.113.10", 80, "1.1", 0, std::nullopt};
  f.latency_idle_ms = 20;
  f.latency_loaded_ms = 450;
  r.entries.push_back(f);
  return r;
}

// Places keys a location by address. The client, the resolver and the node each get the place of
// their own address, so three distinct entries prove that no role borrows another's.
TEST(EvidenceFromRecord, ReadsEachFigureFromItsOwnFinding) {
  Places places;
  places["203.0.113.9"] = {"Telecom", "China", "Zhejiang"};
  places["198.51.100.53"] = {"Unicom", "China", "Beijing"};
  places["203.0.113.10"] = {"Mobile", "China", "Guangdong"};
  const Evidence e = EvidenceFromRecord(DownloadRun(), places, kHosts);

  EXPECT_EQ(e.url_host, "dl.example.com");
  EXPECT_FALSE(e.url_host_is_service);
  EXPECT_EQ(e.public_address, "203.0.113.9");
  EXPECT_EQ(e.client.isp, "Telecom");
  EXPECT_EQ(e.resolver_address, "198.51.100.53");
  EXPECT_EQ(e.resolver.region, "Beijing");
  EXPECT_EQ(e.node_address, "203.0.113.10");
  EXPECT_EQ(e.node.isp, "Mobile");

  // Each ping by the host it was aimed at.
  ASSERT_TRUE(e.ping_url_host && e.ping_origin && e.ping_public);
  EXPECT_EQ(e.ping_url_host->received, 4);
  EXPECT_EQ(e.ping_origin->loss_percent, 0);
  EXPECT_EQ(e.ping_public->received, 0);

  // The URL host's own lookup, not the upload host's.
  ASSERT_TRUE(e.lookup);
  EXPECT_EQ(e.lookup->addresses, std::vector<std::string>{"10.0.0.1"});
  EXPECT_EQ(e.lookup->server, "10.0.0.1");

  const Download& d = e.download;
  EXPECT_TRUE(d.attempted);
  EXPECT_EQ(d.status, 200);
  EXPECT_EQ(d.target, "dl.example.com:80");
  EXPECT_FALSE(d.body_broken);
  EXPECT_EQ(d.referer, "http://shop.example/");
  EXPECT_EQ(d.content_type, "application/octet-stream");
  // The connect time is the third timing's predecessor minus the first, 40000−10000 µs, not the
  // connect-end time itself.
  EXPECT_EQ(d.connect_ms, 30);
  EXPECT_FALSE(d.tls_ms);
  EXPECT_EQ(d.first_byte_ms, 1500);  // from the connection being ready
  EXPECT_EQ(d.transfer_ms, 20000);
  ASSERT_TRUE(d.bytes_per_second);
  // The speed divides the body by the whole time since the request started (21.54 s), not by the
  // 20 s of transfer: about 92850 B/s.
  EXPECT_NEAR(*d.bytes_per_second, 2000000 / 21.54, 1);
  EXPECT_EQ(d.latency_idle_ms, 20);
  EXPECT_EQ(d.latency_loaded_ms, 450);
  EXPECT_EQ(d.cache_headers, (std::vector<std::string>{"X-Cache: MISS from node", "age: 0"}));

  // Exactly one reading, from the fetch's Date header. It is named by the URL host, not by the
  // peer address.
  ASSERT_EQ(e.clocks.size(), 1u);
  EXPECT_EQ(e.clocks[0].server, "dl.example.com");
  EXPECT_EQ(e.clocks[0].server_date,
            system_clock::time_point(std::chrono::sys_days(std::chrono::year(2024) / std::chrono::January / 1) +
                                     std::chrono::minutes(10)));
  // The local side is the moment the first byte arrived (started plus 1540000 µs), which is the
  // moment the server's Date describes.
  EXPECT_EQ(e.clocks[0].local_time,
            system_clock::time_point(std::chrono::hours(24 * 365 * 50)) + std::chrono::microseconds(1540000));
  EXPECT_TRUE(e.cut_short.empty());
  EXPECT_FALSE(e.upload.attempted);
}

// Each case pairs the recorded failure word and TLS verify result with the kinds expected. The
// verify value only changes the TLS kind when the word is "tls", and an empty word falls to
// kOther.
TEST(EvidenceFromRecord, FailureBeforeAnyResponse) {
  struct Case {
    std::string failure;
    long verify;
    FetchFailure kind;
    TlsFailure tls;
  };
  for (const Case& c :
       {Case{"name_lookup", 0, FetchFailure::kNameLookup, TlsFailure::kNone},
        Case{"name_lookup_timeout", 0, FetchFailure::kResolverTimeout, TlsFailure::kNone},
        Case{"refused", 0, FetchFailure::kRefused, TlsFailure::kNone},
        Case{"connect_timeout", 0, FetchFailure::kConnectTimeout, TlsFailure::kNone},
        Case{"connect", 0, FetchFailure::kConnect, TlsFailure::kNone},
        Case{"timeout", 0, FetchFailure::kNoResponse, TlsFailure::kNone},
        Case{"redirect_loop", 0, FetchFailure::kRedirectLoop, TlsFailure::kNone},
        Case{"", 0, FetchFailure::kOther, TlsFailure::kNone}, Case{"tls", 10, FetchFailure::kTls, TlsFailure::kExpired},
        Case{"tls", 62, FetchFailure::kTls, TlsFailure::kNameMismatch},
        Case{"tls", 20, FetchFailure::kTls, TlsFailure::kUntrusted},
        Case{"tls", 0, FetchFailure::kTls, TlsFailure::kOther}}) {
    // A fresh record per case, so the tried_address set below does not reach the next case.
    record::Record r = DownloadRun();
    auto& f = std::get<record::Fetch>(r.entries.back());
    // Without a response or peer, this is a failure before any response: no status, no node
    // address and no clock reading may appear.
    f.response.reset();
    f.peer.reset();
    f.error = "the transport's words";
    f.failure = c.failure;
    f.tls_verify_result = c.verify;
    const Evidence e = EvidenceFromRecord(r, {}, kHosts);
    SCOPED_TRACE(c.failure + " " + std::to_string(c.verify));
    EXPECT_EQ(e.download.error, "the transport's words");
    EXPECT_FALSE(e.download.status);
    EXPECT_EQ(e.download.failure, c.kind);
    EXPECT_EQ(e.download.target, "dl.example.com:80");
    // The address libcurl tried is the one the evidence names.
    f.tried_address = "[2001:db8::10]:80";
    // e was built before tried_address was set, so the checks on e see the URL host target. A new
    // call shows that a recorded tried address takes precedence.
    EXPECT_EQ(EvidenceFromRecord(r, {}, kHosts).download.target, "[2001:db8::10]:80");
    EXPECT_EQ(e.download.tls_failure, c.tls);
    // tls_detail is filled exactly when a TLS failure kind was chosen, and stays empty for every
    // other case.
    EXPECT_EQ(e.download.tls_detail.empty(), c.tls == TlsFailure::kNone);
    EXPECT_TRUE(e.node_address.empty());
    EXPECT_TRUE(e.clocks.empty());
  }
}

TEST(EvidenceFromRecord, AddressedDownloadProxyFetchUploadAndEnding) {
  record::Record r = DownloadRun();
  // -from: the download went to an address of the user's; its ping is the
  // one that counts for the path.
  auto& f = std::get<record::Fetch>(r.entries.back());
  f.section = record::Section::kDownloadFrom;
  f.from = "10.1.2.3:8080";
  f.aimed_at = "10.1.2.3:8080";
  // The ping of the -from address is placed before the fetch, so the fetch stays last. The test
  // expects ping_url_host to be this loss-free ping, not the lossy ping of the URL's name.
  r.entries.insert(r.entries.end() - 1,
                   Cmd(record::Section::kPing, "ping", {"-c", "5", "10.1.2.3"}, Fixture("ping-ok.linux.txt")));
  // The first configured proxy becomes e.proxy, and proxy_set follows from the list being
  // non-empty.
  r.base->proxies = {"http://proxy.example:3128"};
  record::Fetch proxied;
  proxied.section = record::Section::kDownloadViaProxy;
  proxied.done = true;
  // A bare 200 without headers is enough for proxy_fetch to count as attempted with a status.
  proxied.response = record::Response{200, "200 OK", {}, 0};
  r.entries.push_back(proxied);
  record::Upload up;
  up.done = true;
  up.ok = false;
  up.error = "no space";
  up.status = 401;
  up.retries = 2;
  up.restarts_701 = 1;
  up.server_errors = 3;
  up.crc_mismatches = 4;
  r.entries.push_back(up);
  // A time-limit ending fills cut_short with the words "time limit".
  r.ending = record::Ending{record::Ending::Kind::kTimeLimit, {}, 255};

  const Evidence e = EvidenceFromRecord(r, {}, kHosts);
  // own_addresses keeps the -from address without its port, so a lookup answer equal to it is not
  // treated as foreign.
  EXPECT_EQ(e.own_addresses, std::vector<std::string>{"10.1.2.3"});
  ASSERT_TRUE(e.ping_url_host);
  EXPECT_EQ(e.ping_url_host->loss_percent, 0);
  EXPECT_TRUE(e.proxy_set);
  EXPECT_EQ(e.proxy, "http://proxy.example:3128");
  EXPECT_TRUE(e.proxy_fetch.attempted);
  EXPECT_EQ(e.proxy_fetch.status, 200);
  EXPECT_TRUE(e.upload.attempted);
  EXPECT_FALSE(e.upload.ok);
  EXPECT_EQ(e.upload.error, "no space");
  EXPECT_EQ(e.upload.status, 401);
  EXPECT_EQ(e.upload.retries, 2);
  EXPECT_EQ(e.upload.restarts_701, 1);
  EXPECT_EQ(e.upload.server_errors, 3);
  EXPECT_EQ(e.upload.crc_mismatches, 4);
  EXPECT_EQ(e.cut_short, "time limit");

  // An upload still running when the run was cut short has not failed.
  std::get<record::Upload>(r.entries.back()).done = false;
  r.ending->kind = record::Ending::Kind::kInterrupted;
  const Evidence cut = EvidenceFromRecord(r, {}, kHosts);
  EXPECT_FALSE(cut.upload.attempted);
  EXPECT_EQ(cut.cut_short, "interrupt");
}

TEST(EvidenceFromRecord, ALookupToolThatDidNotStartSaysNothingAboutTheName) {
  record::Record r = DownloadRun();
  // entries[3] is the lookup of the URL host. With no exit status, an error and no output, the
  // evidence has no lookup at all, rather than an empty one.
  auto& dig = std::get<record::Command>(r.entries[3]);
  dig.exit_status.reset();
  dig.error = "exec: \"dig\": executable file not found in $PATH";
  dig.output.clear();
  EXPECT_FALSE(EvidenceFromRecord(r, {}, kHosts).lookup);

  // Its answer section alone is an answer.
  dig.exit_status = 0;
  dig.error.clear();
  // There is no status line and no server line, only an answer record. That alone gives a lookup
  // with its one address.
  dig.output = ";; ANSWER SECTION:\ndl.example.com. 60 IN A 203.0.113.10\n";
  ASSERT_TRUE(EvidenceFromRecord(r, {}, kHosts).lookup);
  EXPECT_EQ(EvidenceFromRecord(r, {}, kHosts).lookup->addresses, std::vector<std::string>{"203.0.113.10"});
}

// Output no parser understands (another language or tool version, an
// error text) measured nothing: the evidence has no figure from it.
TEST(EvidenceFromRecord, OutputNotUnderstoodIsNoEvidence) {
  record::Record r = DownloadRun();
  for (record::Entry& entry : r.entries) {
    // Every command, pings and lookups alike, gets text that matches no parser.
    if (auto* c = std::get_if<record::Command>(&entry)) c->output = "lookup: no answer\nping: unknown form\n";
  }
  const Evidence e = EvidenceFromRecord(r, {}, kHosts);
  EXPECT_FALSE(e.ping_url_host);
  EXPECT_FALSE(e.ping_origin);
  EXPECT_FALSE(e.ping_public);
  EXPECT_FALSE(e.lookup);
  // With no understood ping or lookup, Diagnose must produce no finding whose code mentions loss
  // or dns.
  for (const Finding& f : Diagnose(e)) {
    EXPECT_TRUE(f.code.find("loss") == std::string::npos && f.code.find("dns") == std::string::npos) << f.code;
  }
}

TEST(EvidenceFromRecord, BodyThatBrokeOffAndBodyCutShortByTheRun) {
  record::Record r = DownloadRun();
  auto& f = std::get<record::Fetch>(r.entries.back());
  // The announced length of 5000000 is above the 2000000 that arrived. Together with the receive
  // error, this marks the body as broken, and the error is carried as body_error.
  f.response->content_length = 5000000;
  f.error = "Recv failure: Connection reset by peer";
  Evidence e = EvidenceFromRecord(r, {}, kHosts);
  EXPECT_TRUE(e.download.body_broken);
  EXPECT_EQ(e.download.body_error, "Recv failure: Connection reset by peer");
  EXPECT_EQ(e.download.content_length, 5000000);

  // Still arriving when the time limit struck: judged by what had come, over
  // the time since the request started.
  f.error.clear();
  f.done = false;
  f.body_bytes = f.wire_bytes = 3000000;
  // The run ends 60 s after the start. The speed is 3000000 bytes / 60 s = 50000 B/s, and
  // transfer_ms spans the request start to the ending, 60000. An unfinished body without an error
  // is not broken.
  r.ending = record::Ending{record::Ending::Kind::kTimeLimit, f.started + std::chrono::seconds(60), 255};
  e = EvidenceFromRecord(r, {}, kHosts);
  EXPECT_FALSE(e.download.body_broken);
  ASSERT_TRUE(e.download.bytes_per_second);
  EXPECT_NEAR(*e.download.bytes_per_second, 50000, 1);
  EXPECT_EQ(e.download.transfer_ms, 60000);
}

// Every service's Date counts for the clock, and an echo page without its
// value is kept as a sign of a portal.
TEST(EvidenceFromRecord, ServiceDatesAndEchoPages) {
  record::Record r = DownloadRun();
  const record::Time at = system_clock::time_point(std::chrono::hours(24 * 365 * 50));
  // Each entry is host, raw Date text and local time. The unparseable date is dropped, so the
  // readings are the fetch's plus this one, in that order.
  r.server_dates.push_back({"echo.example", "Thu, 17 Dec 2026 15:00:00 GMT", at});
  r.server_dates.push_back({"location.example", "not a date", at});
  // The marker in the answer's second field, with no address text, sets echo_page_without_value.
  r.base->local_addr = record::Answer{"", std::string(record::kNoValueInPage)};
  const Evidence e = EvidenceFromRecord(r, {}, kHosts);
  ASSERT_EQ(e.clocks.size(), 2u);
  EXPECT_EQ(e.clocks[1].server, "echo.example");
  EXPECT_EQ(e.clocks[1].local_time, at);
  EXPECT_TRUE(e.echo_page_without_value);
}

TEST(EvidenceFromRecord, ServiceNamesAndLongLocationTexts) {
  record::Record r = DownloadRun();
  r.base->test_url = "https://dl.zarvo.com/f.bin";
  Places places;
  // A 500-character provider name must come out cut to 64 characters.
  places["203.0.113.9"] = {std::string(500, 'x'), "China", ""};
  const Evidence e = EvidenceFromRecord(r, places, kHosts);
  // A URL host in the same domain as the kHosts names is reported as a service host.
  EXPECT_TRUE(e.url_host_is_service);
  EXPECT_EQ(e.client.isp, std::string(64, 'x'));

  // A non-ASCII host name is reported in its ASCII (punycode) form, lowercased.
  r.base->test_url = "http://Bücher.example/f.bin";
  EXPECT_EQ(EvidenceFromRecord(r, {}, kHosts).url_host, "xn--bcher-kva.example");
}

TEST(EchoedAddress, FindsTheFirstWordThatIsAnAddress) {
  // The first whitespace-separated word that parses as an address wins, with spaces and CR LF
  // skipped. "1.2.3.4.5" is no address, and empty text gives an empty result.
  for (auto [text, want] :
       std::vector<std::pair<std::string, std::string>>{{"203.0.113.9\n", "203.0.113.9"},
                                                        {"  2001:db8::1 \r\n1.2.3.4", "2001:db8::1"},
                                                        {"your ip: 1.2.3.4", "1.2.3.4"},
                                                        {"1.2.3.4.5 nothing", ""},
                                                        {"", ""}}) {
    EXPECT_EQ(EchoedAddress(text), want) << text;
  }
}

}  // namespace
}  // namespace diagnosis

namespace diagnosis {
namespace {

// A dual-stack run: the name pinged over each family, the fetch held to
// each after the general download.
TEST(EvidenceFromRecord, EachFamilysFetchAndThePingOfTheFamilyTheDownloadUsed) {
  // Runs once with an IPv4 peer and once with an IPv6 peer. The peer address alone decides which
  // family's ping counts for the URL host.
  for (const std::string download_ip : {"203.0.113.10", "2001:db8::10"}) {
    SCOPED_TRACE(download_ip);
    record::Record r = DownloadRun();
    // The one ping of the name becomes two: over IPv4 all lost, over IPv6
    // all answered.
    std::get<record::Command>(r.entries[0]) =
        Cmd(record::Section::kPing, "ping", {"-4", "-c", "5", "dl.example.com"}, Fixture("ping-all-lost.linux.txt"));
    // The family tag, not the -4/-6 argument, is what ties this ping to a family.
    std::get<record::Command>(r.entries[0]).family = "ipv4";
    record::Command v6 =
        Cmd(record::Section::kPing, "ping", {"-6", "-c", "5", "dl.example.com"}, Fixture("ping-ok.linux.txt"));
    v6.family = "ipv6";
    // Inserted at index 1, this shifts every later entry by one. Code that picks entries by index
    // sees different entries in this record.
    r.entries.insert(r.entries.begin() + 1, v6);
    auto& general = std::get<record::Fetch>(r.entries.back());
    general.peer->ip = download_ip;
    // Copies of the general fetch share its URL and headers; only section, family and outcome
    // differ.
    record::Fetch over4 = general;
    over4.section = record::Section::kDownloadOverIpv4;
    over4.family = "ipv4";
    over4.response.reset();
    over4.peer.reset();
    over4.error = "Connection timed out after 10000 milliseconds";
    over4.failure = "connect_timeout";
    record::Fetch over6 = general;
    over6.section = record::Section::kDownloadOverIpv6;
    over6.family = "ipv6";
    // Connect is 31000−1000 = 30 ms. The speed uses wire_bytes over the whole 2.06 s, about
    // 2036070 B/s, even though body_bytes stays 2000000.
    over6.timings = {1000, 31000, 0, 60000, 2060000};
    over6.wire_bytes = 4194304;
    r.entries.push_back(over4);
    r.entries.push_back(over6);

    const Evidence e = EvidenceFromRecord(r, {}, kHosts);
    const bool v6_download = download_ip.find(':') != std::string::npos;
    EXPECT_EQ(e.download_family, v6_download ? "ipv6" : "ipv4");
    ASSERT_TRUE(e.ping_url_host);
    EXPECT_EQ(e.ping_url_host->loss_percent, v6_download ? 0 : 100);
    // The general download stays the general one.
    EXPECT_EQ(e.download.status, 200);
    EXPECT_TRUE(e.over_ipv4.attempted);
    EXPECT_FALSE(e.over_ipv4.responded);
    EXPECT_EQ(e.over_ipv4.failure, FetchFailure::kConnectTimeout);
    EXPECT_TRUE(e.over_ipv6.responded);
    EXPECT_EQ(e.over_ipv6.connect_ms, 30);
    EXPECT_EQ(e.over_ipv6.wire_bytes, 4194304);
    ASSERT_TRUE(e.over_ipv6.bytes_per_second);
    EXPECT_NEAR(*e.over_ipv6.bytes_per_second, 4194304 / 2.06, 1);
  }
}

}  // namespace
}  // namespace diagnosis
