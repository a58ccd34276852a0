#include "download/fetch_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "base/random_id.h"
#include "probes/run_context_test_util.h"
#include "report/render_text.h"
#include "testing/gzip.h"
#include "testing/http_test_server.h"

namespace download {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using namespace std::chrono_literals;

// A transport that plays a scripted exchange and records the request.
class FakeTransport final : public net::Transport {
 public:
  bool respond = true;  // false: fail before the response header
  base::Error err;      // the failure (before the header or after the chunks)
  net::Response resp;
  std::vector<std::string> chunks;
  // The server's wait before the header and before the body, on the fake
  // clock `now` (which the fetch reads through Clock()).
  milliseconds header_delay{0};
  milliseconds body_delay{0};
  milliseconds chunk_delay{0};  // before each chunk
  std::chrono::steady_clock::time_point now{};
  probes::LatencyProbe::Clock Clock() {
    return [this] { return now; };
  }
  std::vector<net::Response> redirects;  // followed before `resp`
  int64_t wire = 0;                      // wire bytes as the transport counts them
  std::function<void()> mid_body;        // runs after the chunks, before the end
  net::Connection conn;
  std::string tried;  // the address the exchange last tried
  net::Timings timings;
  // Connections the exchange goes over, named to the handler in order
  // before the redirects; `before_response` runs just before the response.
  std::vector<std::pair<std::string, int>> connects;
  std::function<void()> before_response;

  std::string sent_url, sent_host, sent_connect_to;
  net::Headers sent_header;

  net::RoundTripResult RoundTrip(net::Request& req, net::ResponseHandler& h) override {
    sent_url = req.url;
    sent_host = req.host;
    sent_connect_to = req.connect_to;
    sent_header = req.header;
    for (const auto& [ip, port] : connects) h.OnConnected(ip, port);
    for (const net::Response& r : redirects) h.OnRedirect(r);
    if (!respond) return {err, false, {}, 0, conn, tried};
    now += header_delay;
    if (before_response) before_response();
    h.OnResponse(resp);
    now += body_delay;
    for (const std::string& c : chunks) {
      now += chunk_delay;
      if (base::Error e = h.OnBody(c); e.failed()) return {e, true, {}};
    }
    if (wire > 0) h.OnWireProgress(wire);
    if (mid_body) mid_body();
    return {err, true, timings, wire, conn};
  }
};

net::Response Ok(int64_t length) {
  net::Response r;
  r.status_code = 200;
  r.status = "200 OK";
  r.header.Add("Content-Type", "application/octet-stream");
  r.header.Add("X-Many", "a");
  r.header.Add("X-Many", "b");
  r.content_length = length;
  return r;
}

struct Outcome {
  int64_t n;
  std::string section;  // its text after the banner
  std::string console;
  record::Fetch finding;
};

// The section every fetch of this file is recorded under.
constexpr record::Section kSection = record::Section::kGeneralDownload;

// The text of one finding, without its banner.
std::string SectionOf(const record::Fetch& f) {
  record::Record one;
  one.entries.push_back(f);
  return report::RenderText(one).substr(report::Banner(record::Title(f)).size());
}

// The run every fetch of this file records into.
probes::TestRun& TheRun() {
  static probes::TestRun* run = new probes::TestRun;
  return *run;
}

record::Fetch LastFetch() { return std::get<record::Fetch>(TheRun().Snapshot().entries.back()); }

Outcome Fetch(FakeTransport& t, const std::string& host, const std::string& url, const HeaderSet& extra,
              const std::string& outfile = "", const AimedAt* aim = nullptr) {
  testing::internal::CaptureStdout();
  FetchMode mode;
  mode.aim = aim;
  mode.outfile = outfile;
  mode.clock = t.Clock();
  int64_t n = doCurlWith(TheRun().ctx, t, kSection, host, url, extra, mode).bytes;
  std::string console = testing::internal::GetCapturedStdout();
  record::Fetch f = LastFetch();
  return {n, SectionOf(f), console, f};
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The phase lines of an exchange whose transport measured nothing.
const std::string kNoPhases = "> Name Lookup: 0 ms\n> Connect: 0 ms\n> Transfer Time: 0 ms\n> Average Speed: 0 KB/s\n";

TEST(PhaseLines, EachPhaseItsOwnShare) {
  using report::PhaseLines;
  record::Timings t;
  t.name_lookup_us = 2000;
  t.connect_us = 5000;
  t.tls_handshake_us = 12000;
  t.start_transfer_us = 20000;
  t.total_us = 1000000;
  EXPECT_EQ(PhaseLines(t, 2 << 20, true),
            "> Name Lookup: 2 ms\n> Connect: 3 ms\n> TLS Handshake: 7 ms\n> Transfer Time: 1000 ms\n"
            "> Average Speed: 2048 KB/s\n");
  EXPECT_EQ(PhaseLines(t, 0, false),
            "> Name Lookup: 2 ms\n> Connect: 3 ms\n> Transfer Time: 1000 ms\n> Average Speed: 0 KB/s\n");
  // An inflated body: the speed is that of the bytes on the wire, which are
  // named after it.
  EXPECT_EQ(PhaseLines(t, 20 << 20, false, 1 << 20),
            "> Name Lookup: 2 ms\n> Connect: 3 ms\n> Transfer Time: 1000 ms\n> Average Speed: 1024 KB/s\n"
            "> Bytes on the wire: 1048576 bytes\n");
  // Equal counts, or none from the transport: no extra line.
  EXPECT_EQ(PhaseLines(t, 1 << 20, false, 1 << 20), PhaseLines(t, 1 << 20, false, 0));
}

// Time Elapsed varies; replace its number by "T".
std::string NoTime(const std::string& s) {
  return std::regex_replace(s, std::regex("Time Elapsed: [0-9]+ ms"), "Time Elapsed: T ms");
}

TEST(DoCurl, SectionOfASuccessfulFetch) {
  FakeTransport t;
  t.resp = Ok(7);
  t.chunks = {"abc", "", "defg"};
  HeaderSet extra = {{"Range", {"bytes=0-1", "bytes=5-6"}}, {"user-agent", {"mine/2"}}, {"x-custom", {" spaced"}}};
  Outcome o = Fetch(t, "cdn.example.com", "http://10.0.0.1:8080/f?x=1", extra);
  EXPECT_EQ(o.n, 7);
  EXPECT_EQ(NoTime(o.section),
            "\n[ Request Info ]"
            "\nGET http://10.0.0.1:8080/f?x=1 HTTP/1.1"
            "\n> User-Agent: mine/2"
            "\n> Accept: */*"
            "\n> Range: bytes=0-1"
            "\n> X-Custom:  spaced"
            "\n> Host: cdn.example.com"
            "\n\n[ Response Info ]"
            "\n> Status: 200 OK"
            "\n> Content-Type: application/octet-stream"
            "\n> X-Many: a; b"
            "\n\n[ Statistics ]"
            "\n> Bytes read from body: 7 bytes"
            "\n> Time Elapsed: T ms\n" +
                kNoPhases);
  EXPECT_EQ(o.console, "");
  // On the wire: the URL unchanged, the override, the first value of each name.
  EXPECT_EQ(t.sent_url, "http://10.0.0.1:8080/f?x=1");
  EXPECT_EQ(t.sent_host, "cdn.example.com");
  EXPECT_EQ(t.sent_header.Values("Range"), std::vector<std::string>{"bytes=0-1"});
  EXPECT_EQ(t.sent_header.Get("User-Agent"), "mine/2");
  EXPECT_EQ(t.sent_header.Get("X-Custom"), " spaced");
}

TEST(DoCurl, EmptyOverrideHasNoHostLineAndEmptyBodyCountsZero) {
  FakeTransport t;
  t.resp.status = "404 Not Found";
  t.resp.status_code = 404;
  Outcome o = Fetch(t, "", "http://h/missing", {});
  EXPECT_EQ(o.n, 0);
  EXPECT_EQ(NoTime(o.section),
            "\n[ Request Info ]\nGET http://h/missing HTTP/1.1\n> User-Agent: Korvanix/1.0\n> Accept: */*"
            "\n\n[ Response Info ]\n> Status: 404 Not Found\n\n[ Statistics ]"
            "\n> Bytes read from body: 0 bytes\n> Time Elapsed: T ms\n" +
                kNoPhases);
}

TEST(DoCurl, CredentialsAreSentButShownMasked) {
  FakeTransport t;
  t.resp = Ok(1);
  t.chunks = {"x"};
  HeaderSet extra = {{"Authorization", {" Bearer tok"}},
                     {"cookie", {"sid=42"}},
                     {"Proxy-Authorization", {"Basic cHc="}},
                     {"Referer", {"r"}}};
  Outcome o = Fetch(t, "", "http://alice:s3cret@h/x", extra);
  EXPECT_EQ(o.n, 1);
  EXPECT_NE(o.section.find("\nGET http://alice:******@h/x HTTP/1.1"), std::string::npos) << o.section;
  EXPECT_NE(o.section.find("\n> Authorization: ******"), std::string::npos);
  EXPECT_NE(o.section.find("\n> Cookie: ******"), std::string::npos);
  EXPECT_NE(o.section.find("\n> Proxy-Authorization: ******"), std::string::npos);
  EXPECT_NE(o.section.find("\n> Referer: r"), std::string::npos);
  for (std::string_view secret : {"s3cret", "tok", "sid=42", "cHc="})
    EXPECT_EQ(o.section.find(secret), std::string::npos) << secret;
  EXPECT_EQ(t.sent_url, "http://alice:s3cret@h/x");
  EXPECT_EQ(t.sent_header.Get("Authorization"), " Bearer tok");
  EXPECT_EQ(t.sent_header.Get("Cookie"), "sid=42");
}

TEST(DoCurl, Failures) {
  {
    FakeTransport t;
    t.respond = false;
    t.err = base::Error::New("Timeout was reached: no response header within 10000 ms");
    Outcome o = Fetch(t, "", "http://h/x", {});
    EXPECT_EQ(o.n, 0);
    EXPECT_TRUE(o.section.ends_with(
        "\n\n[ Response Info ]\nGet Response error => Timeout was reached: no response header within 10000 ms"))
        << o.section;
  }
  {
    FakeTransport t;
    t.resp = Ok(100);
    t.chunks = {"part"};
    t.err = base::Error::New("transfer closed with 96 bytes remaining to read");
    Outcome o = Fetch(t, "", "http://h/x", {});
    EXPECT_EQ(o.n, 0);
    // The figures of what did arrive follow the failure.
    const std::string tail = NoTime(o.section.substr(o.section.find("\n\n[ Statistics ]")));
    EXPECT_TRUE(std::regex_match(tail, std::regex("\n\n\\[ Statistics \\]"
                                                  "\nRead from body failed => transfer closed with 96 bytes "
                                                  "remaining to read"
                                                  "\n> Bytes read from body: 4 bytes\n> Time Elapsed: T ms\n"
                                                  "> Name Lookup: 0 ms\n> Connect: 0 ms\n> Transfer Time: [0-9]+ ms\n"
                                                  "> Average Speed: [0-9]+ KB/s\n")))
        << tail;
  }
  {
    FakeTransport t;
    Outcome o = Fetch(t, "", "http://h/a b", {});
    EXPECT_EQ(o.n, 0);
    EXPECT_TRUE(o.section.starts_with("\nMake new request failed => ")) << o.section;
    EXPECT_EQ(o.section.find("[ Request Info ]"), std::string::npos);
    EXPECT_EQ(t.sent_url, "");  // nothing sent
  }
}

TEST(DoCurl, ServerTextIsMadeSafeAndSecretsMasked) {
  FakeTransport t;
  net::Response r1;
  r1.status_code = 302;
  r1.status = "302 Found\x1b[2J";
  r1.header.Add("Location", "http://u:hunter2@portal.example/login\r\n[ > FAKE SECTION < ]");
  net::Response r2;
  r2.status_code = 301;
  r2.status = "301 Moved Permanently";
  r2.header.Add("Location", "//v:pw2@other.example/\xff");
  t.redirects = {r1, r2};
  t.resp = Ok(2);
  t.resp.status = "200 \x1b]0;title\x07OK";
  t.resp.header.Add("Set-Cookie", "session=topsecret; HttpOnly");
  t.resp.header.Add("set-cookie", "other=alsosecret");
  t.resp.header.Add("X-\bEvil",
                    "a\rb\xc2\x9b"
                    "c");
  t.chunks = {"ok"};
  HeaderSet extra = {{"Host", {" typed.example"}}};
  Outcome o = Fetch(t, "url.example", "http://10.0.0.1/x", extra);
  EXPECT_EQ(o.n, 2);
  const std::string info = o.section.substr(0, o.section.find("\n\n[ Statistics ]"));
  EXPECT_EQ(info,
            "\n[ Request Info ]\nGET http://10.0.0.1/x HTTP/1.1\n> User-Agent: Korvanix/1.0\n> Accept: */*"
            "\n> Host: typed.example"
            "\n\n[ Response Info ]"
            "\n> Redirected: 302 Found\\x1b[2J => http://u:******@portal.example/login\\x0d\\x0a[ > FAKE SECTION < ]"
            "\n> Redirected: 301 Moved Permanently => //v:******@other.example/\xef\xbf\xbd"
            "\n> Status: 200 \\x1b]0;title\\x07OK"
            "\n> Content-Type: application/octet-stream\n> X-Many: a; b\n> Set-Cookie: ******"
            "\n> X-\\x08Evil: a\\x0db\\u009bc");
  for (std::string_view secret : {"hunter2", "pw2", "topsecret", "alsosecret"})
    EXPECT_EQ(o.section.find(secret), std::string::npos) << secret;
  // The Host typed with -H is the one override sent, not a second header.
  EXPECT_EQ(t.sent_host, "typed.example");
  EXPECT_FALSE(t.sent_header.Has("Host"));
}

TEST(DoCurl, AimedFetchNamesTheUrlHostAndConnectsToTheAddress) {
  FakeTransport t;
  t.resp = Ok(1);
  t.chunks = {"x"};
  const AimedAt aim{"https://cdn.example:8443/f", "[::1]:9443"};
  Outcome o = Fetch(t, "cdn.example", "https://[::1]:9443/f", {}, "", &aim);
  EXPECT_EQ(o.n, 1);
  EXPECT_NE(o.section.find("\nGET https://[::1]:9443/f HTTP/1.1"), std::string::npos) << o.section;
  EXPECT_EQ(t.sent_url, "https://cdn.example:8443/f");
  EXPECT_EQ(t.sent_connect_to, "[::1]:9443");
  EXPECT_EQ(t.sent_host, "cdn.example");
}

TEST(DoCurl, RemoteAddressFollowsTheAverageSpeed) {
  FakeTransport t;
  t.resp = Ok(3);
  t.chunks = {"abc"};
  t.conn.remote_ip = "10.1.2.3";
  t.conn.remote_port = 8443;
  Outcome o = Fetch(t, "", "http://h/x", {});
  EXPECT_TRUE(o.section.ends_with("> Average Speed: 0 KB/s\n> Remote Address: 10.1.2.3:8443\n")) << o.section;
  ASSERT_TRUE(o.finding.peer.has_value());
  EXPECT_EQ(o.finding.peer->ip, "10.1.2.3");
  EXPECT_EQ(o.finding.response->status_code, 200);

  t.conn.remote_ip = "::1";
  EXPECT_TRUE(Fetch(t, "", "http://h/x", {}).section.ends_with("> Remote Address: [::1]:8443\n"));
}

// A report taken while the body is arriving shows the section up to its
// statistics heading, then how far the body got, then the closing line.
TEST(DoCurl, AFetchInFlightRendersWhatIsKnown) {
  FakeTransport t;
  t.resp = Ok(10);
  t.chunks = {"12345"};
  std::string text;
  t.mid_body = [&] {
    record::Record r;
    r.entries.push_back(LastFetch());
    r.ending = record::Ending{record::Ending::Kind::kTimeLimit, std::get<record::Fetch>(r.entries[0]).started, -1};
    text = report::RenderText(r);
  };
  (void)Fetch(t, "", "http://h/x", {});
  EXPECT_TRUE(
      text.ends_with("\n> Status: 200 OK\n> Content-Type: application/octet-stream\n> X-Many: a; b"
                     "\n\n[ Statistics ]\n> Incomplete body: 5 bytes in 0 ms\n> Average Speed: 0 KB/s"
                     "\n\nOops..progress timeout!"))
      << text;
}

TEST(DoCurl, BodyInFlightIsReportedUntilTheFetchEnds) {
  FakeTransport t;
  t.resp = Ok(-1);
  t.chunks = {std::string(3000, 'a'), std::string(2000, 'b')};
  t.wire = 1200;  // inflated from fewer bytes
  std::string during;
  t.mid_body = [&] {
    const record::Fetch f = LastFetch();
    EXPECT_FALSE(f.done);
    during = report::IncompleteBodyLines(f, std::chrono::system_clock::now());
  };
  Outcome o = Fetch(t, "", "http://h/x", {});
  EXPECT_EQ(o.n, 5000);
  EXPECT_TRUE(std::regex_match(during, std::regex("\n> Incomplete body: 5000 bytes in [0-9]+ ms"
                                                  "\n> Average Speed: [0-9]+ KB/s"
                                                  "\n> Bytes on the wire: 1200 bytes")))
      << during;
  // Once the fetch has ended, a report taken at an early end shows no
  // incomplete body.
  EXPECT_TRUE(o.finding.done);
  record::Record early;
  early.entries.push_back(o.finding);
  early.ending = record::Ending{record::Ending::Kind::kInterrupted, std::chrono::system_clock::now(), 130};
  EXPECT_EQ(report::RenderText(early).find("Incomplete body"), std::string::npos);
  EXPECT_NE(o.section.find("\n> Bytes on the wire: 1200 bytes\n"), std::string::npos) << o.section;
}

TEST(DoCurl, TimeIsTakenToTheResponseHeaderNotTheBody) {
  FakeTransport t;
  t.resp = Ok(1);
  t.chunks = {"x"};
  t.header_delay = milliseconds(50);
  t.body_delay = milliseconds(1500);
  Outcome o = Fetch(t, "", "http://h/x", {});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(o.section, m, std::regex("Time Elapsed: ([0-9]+) ms")));
  EXPECT_EQ(std::stoi(m[1]), 50);
}

// Nodes for the latency probe: each connect to an address takes the next of
// the times scripted for it on a fake clock (which only the connects and the
// test move) and is noted; an address with no time left refuses.
class FakeNodes {
 public:
  explicit FakeNodes(std::map<std::string, std::deque<milliseconds>> times) : times_(std::move(times)) {}

  probes::LatencyProbe::ConnectFn Connect() {
    return [this](const std::string& ip, uint16_t port, milliseconds) {
      std::lock_guard<std::mutex> lock(mu_);
      const std::string node = ip + ":" + std::to_string(port);
      calls_.push_back(node);
      std::deque<milliseconds>& left = times_[node];
      if (left.empty()) return probes::ConnectResult::kFailed;
      now_ += left.front();
      left.pop_front();
      if (left.empty()) used_up_.notify_all();
      return probes::ConnectResult::kConnected;
    };
  }
  // Until every node's times are used up.
  void WaitUntilUsedUp() {
    std::unique_lock<std::mutex> lock(mu_);
    used_up_.wait(lock, [this] {
      return std::all_of(times_.begin(), times_.end(), [](const auto& n) { return n.second.empty(); });
    });
  }
  probes::LatencyProbe::Clock Clock() {
    return [this] {
      std::lock_guard<std::mutex> lock(mu_);
      return now_;
    };
  }
  void Advance(milliseconds d) {
    std::lock_guard<std::mutex> lock(mu_);
    now_ += d;
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }

 private:
  std::mutex mu_;
  std::condition_variable used_up_;
  std::map<std::string, std::deque<milliseconds>> times_;
  std::chrono::steady_clock::time_point now_{};
  std::vector<std::string> calls_;
};

// The idle samples go to the node the final response came over, taken
// before its request; the loaded ones while the body flows (the body ends
// once the node's times are used up: three loaded samples, the fewest that
// give a median), and the sampling has ended when the finding is complete.
// The idle samples' time leaves the exchange's figures.
TEST(DoCurlLatency, MeasuresTheNodeTheBodyCameFrom) {
  const std::string a = "10.0.0.1:80", b = "10.0.0.2:8080";
  const struct Case {
    const char* name;
    std::vector<std::pair<std::string, int>> connects;
    std::map<std::string, std::deque<milliseconds>> times;
    std::vector<std::string> chunks;
    bool respond;
    const char* err;
    std::optional<double> idle, loaded;
    std::vector<std::string> calls;
    int64_t in_hook_ms;
  } cases[] = {
      {"one node",
       {{"10.0.0.1", 80}},
       {{a, {30ms, 10ms, 20ms, 70ms, 60ms, 80ms}}},
       {"abc"},
       true,
       "",
       20.0,
       70.0,
       {a, a, a, a, a, a},
       60},
      {"a redirect to another node: the last one counts",
       {{"10.0.0.1", 80}, {"10.0.0.2", 8080}},
       {{a, {5ms, 5ms, 5ms}}, {b, {10ms, 20ms, 40ms, 70ms, 60ms, 80ms}}},
       {"abc"},
       true,
       "",
       20.0,
       70.0,
       {a, a, a, b, b, b, b, b, b},
       85},
      {"a kept connection is measured once",
       {{"10.0.0.1", 80}, {"10.0.0.1", 80}},
       {{a, {10ms, 20ms, 30ms, 70ms, 60ms, 80ms}}},
       {"abc"},
       true,
       "",
       20.0,
       70.0,
       {a, a, a, a, a, a},
       60},
      {"a body that broke off was still sampled",
       {{"10.0.0.1", 80}},
       {{a, {10ms, 20ms, 30ms, 70ms, 60ms, 80ms}}},
       {"ab"},
       true,
       "connection reset",
       20.0,
       70.0,
       {a, a, a, a, a, a},
       60},
      {"no body, no load",
       {{"10.0.0.1", 80}},
       {{a, {10ms, 20ms, 30ms}}},
       {},
       true,
       "",
       20.0,
       std::nullopt,
       {a, a, a},
       60},
      {"no connect answers", {{"10.0.0.1", 80}}, {}, {"abc"}, true, "", std::nullopt, std::nullopt, {a, a, a, a}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNodes nodes(c.times);
    FakeTransport t;
    t.connects = c.connects;
    t.resp = Ok(-1);
    t.chunks = c.chunks;
    t.respond = c.respond;
    if (*c.err) t.err = base::Error::New(c.err);
    t.conn.remote_ip = c.connects.back().first;
    t.conn.remote_port = c.connects.back().second;
    t.timings.start_transfer = std::chrono::milliseconds(500);
    t.timings.total = std::chrono::milliseconds(900);
    t.before_response = [&] { nodes.Advance(40ms); };  // the server's own time
    FetchMode mode;
    mode.latency_connect = nodes.Connect();
    mode.clock = nodes.Clock();
    mode.latency_interval = milliseconds(0);
    t.mid_body = [&] { nodes.WaitUntilUsedUp(); };

    testing::internal::CaptureStdout();
    const FetchOutcome out = doCurlWith(TheRun().ctx, t, kSection, "", "http://h/x", {}, mode);
    testing::internal::GetCapturedStdout();
    const record::Fetch f = LastFetch();

    // The sampler may try once more (refused: no time left) before the
    // body's end stops it.
    const std::vector<std::string> calls = nodes.Calls();
    ASSERT_GE(calls.size(), c.calls.size());
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + c.calls.size()), c.calls);
    for (size_t i = c.calls.size(); i < calls.size(); ++i) EXPECT_EQ(calls[i], c.calls.back());
    EXPECT_EQ(f.latency_idle_ms, c.idle);
    EXPECT_EQ(f.latency_loaded_ms, c.loaded);
    const size_t body = c.chunks.empty() ? 0 : c.chunks[0].size();
    EXPECT_EQ(out.bytes, *c.err ? 0 : static_cast<int64_t>(body));
    EXPECT_FALSE(out.failed_before_response);
    EXPECT_EQ(f.time_to_header_ms, 40);
    EXPECT_EQ(f.timings.start_transfer_us, (500 - c.in_hook_ms) * 1000);
    EXPECT_EQ(f.timings.total_us, (900 - c.in_hook_ms) * 1000);
    std::string tail =
        "> Remote Address: " + c.connects.back().first + ":" + std::to_string(c.connects.back().second) + "\n";
    if (c.idle) tail += "> Latency Idle: 20 ms\n";
    if (c.loaded) tail += "> Latency Loaded: 70 ms\n";
    EXPECT_TRUE(SectionOf(f).ends_with(tail)) << SectionOf(f);
  }
}

TEST(DoCurlLatency, FailureBeforeTheResponseKeepsTheIdleSamplesOnly) {
  FakeNodes nodes({{"10.0.0.1:443", {10ms, 20ms, 30ms}}});
  FakeTransport t;
  t.connects = {{"10.0.0.1", 443}};
  t.respond = false;
  t.err = base::Error::New("Timeout was reached");
  FetchMode mode;
  mode.latency_connect = nodes.Connect();
  mode.clock = nodes.Clock();
  const FetchOutcome out = doCurlWith(TheRun().ctx, t, kSection, "", "https://h/x", {}, mode);
  EXPECT_TRUE(out.failed_before_response);
  EXPECT_EQ(out.bytes, 0);
  const record::Fetch f = LastFetch();
  EXPECT_EQ(f.latency_idle_ms, 20.0);
  EXPECT_EQ(f.latency_loaded_ms, std::nullopt);
  // The text of a fetch without a response has no statistics to show them in.
  EXPECT_TRUE(SectionOf(f).ends_with("\nGet Response error => Timeout was reached")) << SectionOf(f);
}

TEST(DoCurlLatency, NothingMeasuredUnlessAsked) {
  FakeTransport t;
  t.connects = {{"10.0.0.1", 80}};
  t.resp = Ok(3);
  t.chunks = {"abc"};
  t.conn.remote_ip = "10.0.0.1";
  t.conn.remote_port = 80;
  Outcome o = Fetch(t, "", "http://h/x", {});
  EXPECT_EQ(o.finding.latency_idle_ms, std::nullopt);
  EXPECT_EQ(o.finding.latency_loaded_ms, std::nullopt);
  EXPECT_TRUE(o.section.ends_with("> Remote Address: 10.0.0.1:80\n")) << o.section;
}

// A connection that failed names the address libcurl tried, for the
// verdict's evidence; the text report stays as it was.
TEST(DoCurl, AFailedConnectionKeepsTheAddressTried) {
  FakeTransport refused;
  refused.respond = false;
  refused.err = base::Error::New("Couldn't connect to server");
  refused.tried = "[2001:db8::10]:81";
  Outcome o = Fetch(refused, "", "http://h:81/x", {});
  EXPECT_EQ(o.finding.tried_address, "[2001:db8::10]:81");
  EXPECT_EQ(o.section.find("2001:db8::10"), std::string::npos) << o.section;
  EXPECT_FALSE(o.finding.peer.has_value());
}

TEST(DoCurl, OutcomeTellsAFailureBeforeAnyResponse) {
  FakeTransport refused;
  refused.respond = false;
  refused.err = base::Error::New("Couldn't connect to server");
  FetchOutcome o = doCurlWith(TheRun().ctx, refused, kSection, "", "http://h/x", {});
  EXPECT_TRUE(o.failed_before_response);

  FakeTransport broken;  // a response whose body broke off
  broken.resp = Ok(10);
  broken.chunks = {"12345"};
  broken.err = base::Error::New("connection reset");
  EXPECT_FALSE(doCurlWith(TheRun().ctx, broken, kSection, "", "http://h/x", {}).failed_before_response);

  FakeTransport unused;  // a URL that cannot be requested: nothing went out
  EXPECT_FALSE(doCurlWith(TheRun().ctx, unused, kSection, "", "http://h/a b", {}).failed_before_response);

  FakeTransport looping;  // redirects came back: the server answered
  net::Response moved;
  moved.status_code = 302;
  moved.status = "302 Found";
  moved.header.Add("Location", "/x");
  looping.redirects = {moved, moved};
  looping.respond = false;
  looping.err = base::Error::New("Number of redirects hit maximum amount");
  EXPECT_FALSE(doCurlWith(TheRun().ctx, looping, kSection, "", "http://h/x", {}).failed_before_response);
}

// ---------------------------------------------------------------------------
// Over libcurl, against a loopback server: what the record keeps of each way
// a fetch can fail, and of a page.

record::Fetch FetchOverTheWire(const std::string& url, FetchOutcome* outcome = nullptr) {
  auto t = net::NewCurlTransport(FetchTransportOptions(false));
  FetchOutcome o = doCurlWith(TheRun().ctx, *t, kSection, "", url, {});
  if (outcome != nullptr) *outcome = o;
  return LastFetch();
}

TEST(DoCurlOverTheWire, BodyThatBreaksOffKeepsTheResponseAndWhatArrived) {
  testing_support::HttpTestServer server([](const testing_support::ServerRequest& r, testing_support::ServerConn& c) {
    c.Write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 100\r\n\r\n");
    c.Write(std::string(40, 'x'));
    if (r.target == "/reset") {
      c.ResetAfter();
    } else {
      c.CloseAfter();
    }
  });
  for (const char* path : {"/short", "/reset"}) {
    SCOPED_TRACE(path);
    FetchOutcome o;
    record::Fetch f = FetchOverTheWire(server.base_url() + path, &o);
    ASSERT_TRUE(f.response.has_value());
    EXPECT_EQ(f.response->content_length, 100);
    EXPECT_EQ(f.body_bytes, 40);
    EXPECT_FALSE(f.error.empty());
    EXPECT_EQ(f.failure, "");
    EXPECT_FALSE(o.failed_before_response);
  }
}

TEST(DoCurlOverTheWire, FailureKinds) {
  testing_support::HttpTestServer server([](const testing_support::ServerRequest& r, testing_support::ServerConn& c) {
    if (r.target == "/loop/start") {
      c.Write(testing_support::HttpResponse(302, "Found", {{"Location", "/loop/again"}}));
    } else {
      c.Write(testing_support::HttpResponse(301, "Moved Permanently", {{"Location", "/loop/again"}}));
    }
  });
  {
    FetchOutcome o;
    record::Fetch f = FetchOverTheWire("http://127.0.0.1:" + std::to_string(testing_support::UnusedPort()) + "/", &o);
    EXPECT_EQ(f.failure, "refused") << f.error;
    EXPECT_TRUE(o.failed_before_response);
  }
  {
    FetchOutcome o;
    record::Fetch f = FetchOverTheWire(server.base_url() + "/loop/start", &o);
    EXPECT_EQ(f.failure, "redirect_loop") << f.error;
    EXPECT_FALSE(f.response.has_value());
    // Every redirect followed, each with its Location: the first, then the
    // one that repeats.
    ASSERT_EQ(f.redirects.size(), 10u);
    EXPECT_EQ(f.redirects[0].status, "302 Found");
    EXPECT_EQ(f.redirects[0].location, "/loop/again");
    for (size_t i = 1; i < f.redirects.size(); ++i) {
      EXPECT_EQ(f.redirects[i].status, "301 Moved Permanently");
      EXPECT_EQ(f.redirects[i].location, "/loop/again");
    }
    EXPECT_FALSE(o.failed_before_response) << "a redirect is an answer";
  }
}

using testing_support::Gzip;

TEST(DoCurlOverTheWire, HeadOfAPageIsKept) {
  // A page of 10000 bytes, sent in pieces; its head has bytes no text
  // would (kept raw).
  std::string page = "<html>\x01\xff";
  for (int i = 0; page.size() < 10000; ++i) page += "<p>line " + std::to_string(i) + "</p>\n";
  page.resize(10000);
  testing_support::HttpTestServer server([&](const testing_support::ServerRequest& r, testing_support::ServerConn& c) {
    std::string type = r.target == "/plain"   ? "text/plain"
                       : r.target == "/xhtml" ? "Application/XHTML+XML; charset=utf-8"
                                              : "text/html; charset=utf-8";
    if (r.target == "/gzip") {
      c.Write(testing_support::HttpResponse(200, "OK", {{"Content-Type", type}, {"Content-Encoding", "gzip"}},
                                            Gzip(page)));
      return;
    }
    const std::string body = r.target == "/small" ? std::string("<html>login</html>") : page;
    c.Write("HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n\r\n");
    for (size_t at = 0; at < body.size(); at += 1000) c.Write(body.substr(at, 1000));
  });
  const struct {
    const char* path;
    std::string want;
  } cases[] = {
      {"/page", page.substr(0, kBodyHeadBytes)}, {"/xhtml", page.substr(0, kBodyHeadBytes)},
      {"/gzip", page.substr(0, kBodyHeadBytes)},  // inflated
      {"/small", "<html>login</html>"},          {"/plain", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    record::Fetch f = FetchOverTheWire(server.base_url() + c.path);
    ASSERT_TRUE(f.error.empty()) << f.error;
    EXPECT_EQ(f.body_head, c.want);
    // The text report does not show it.
    if (!c.want.empty()) {
      EXPECT_EQ(SectionOf(f).find("<html>"), std::string::npos);
    }
  }
}

class DoCurlOutput : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("korvanix-fetch-" + base::RandomId());
    ASSERT_TRUE(fs::create_directories(dir_));
  }
  void TearDown() override { fs::remove_all(dir_); }
  size_t Entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {})); }
  fs::path dir_;
};

TEST_F(DoCurlOutput, BodyIsSavedAndASecondFetchReplacesIt) {
  const std::string out = (dir_ / "body.bin").string();
  FakeTransport t;
  t.resp = Ok(-1);
  t.chunks = {std::string(70000, 'a'), std::string(3, '\0'), "end"};
  EXPECT_EQ(Fetch(t, "", "http://h/x", {}, out).n, 70006);
  EXPECT_EQ(ReadFile(out), std::string(70000, 'a') + std::string(3, '\0') + "end");

  t.chunks = {"xy"};
  EXPECT_EQ(Fetch(t, "", "http://h/range", {}, out).n, 2);
  EXPECT_EQ(ReadFile(out), "xy");
  EXPECT_EQ(Entries(), 1u);  // no temporary file left behind
}

TEST_F(DoCurlOutput, FailedFetchLeavesNoPartialFile) {
  const std::string out = (dir_ / "body.bin").string();
  std::ofstream(out) << "earlier download";
  FakeTransport t;
  t.resp = Ok(10);
  t.chunks = {"12345"};
  t.err = base::Error::New("connection reset");
  Outcome o = Fetch(t, "", "http://h/x", {}, out);
  EXPECT_EQ(o.n, 0);
  EXPECT_EQ(ReadFile(out), "earlier download");
  EXPECT_EQ(Entries(), 1u);

  FakeTransport refused;
  refused.respond = false;
  refused.err = base::Error::New("Couldn't connect to server");
  const std::string fresh = (dir_ / "fresh.bin").string();
  EXPECT_EQ(Fetch(refused, "", "http://h/x", {}, fresh).n, 0);
  EXPECT_FALSE(fs::exists(fresh));
}

TEST_F(DoCurlOutput, UnwritablePathIsReportedOnTheConsole) {
  const std::string out = (dir_ / "no-such-dir" / "body.bin").string();
  FakeTransport t;
  t.resp = Ok(4);
  t.chunks = {"data"};
  Outcome o = Fetch(t, "", "http://h/x", {}, out);
  EXPECT_EQ(o.n, 0);
  // The statistics are those of the whole body; the failure goes to the console.
  EXPECT_NE(o.section.find("\n> Bytes read from body: 4 bytes"), std::string::npos) << o.section;
  EXPECT_TRUE(o.console.starts_with("Error: Write data to output file failed => open " + out + ": ")) << o.console;
#ifndef _WIN32
  // The rest is the system's own wording.
  EXPECT_TRUE(o.console.ends_with("No such file or directory\n")) << o.console;
#endif
}

TEST_F(DoCurlOutput, EmptyBodyMakesAnEmptyFile) {
  const std::string out = (dir_ / "empty.bin").string();
  FakeTransport t;
  t.resp = Ok(0);
  EXPECT_EQ(Fetch(t, "", "http://h/x", {}, out).n, 0);
  ASSERT_TRUE(fs::exists(out));
  EXPECT_EQ(fs::file_size(out), 0u);
}

}  // namespace
}  // namespace download

namespace download {
namespace {

TEST(FamilyBound, RangeOnlyForALargerBodyOfAServerThatTakesRanges) {
  struct Case {
    int64_t length;
    std::string_view accept_ranges;
    bool range;
  } cases[] = {
      {kFamilyBoundBytes + 1, "bytes", true},
      {int64_t{1} << 30, " Bytes ", true},
      {kFamilyBoundBytes + 1, "x-other, bytes", true},
      {kFamilyBoundBytes, "bytes", false},  // read whole within the bound
      {-1, "bytes", false},                 // length unknown: the fetch stops itself
      {int64_t{1} << 30, "none", false},
      {int64_t{1} << 30, "", false},
      {int64_t{1} << 30, "bytesx", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AskFirstBytesByRange(c.length, c.accept_ranges), c.range) << c.length << " " << c.accept_ranges;
  }
}

// A bounded fetch over the fake transport, on its fake clock.
record::Fetch BoundedFetch(FakeTransport& t, bool bounded = true) {
  FetchMode mode;
  mode.clock = t.Clock();
  mode.bounded = bounded;
  (void)doCurlWith(TheRun().ctx, t, kSection, "", "http://h/x", {}, mode);
  return LastFetch();
}

TEST(FamilyBound, StopsAtTheFirstBound) {
  const std::string mib(1 << 20, 'x');
  struct Case {
    std::string name;
    int64_t length;
    std::vector<std::string> chunks;
    milliseconds chunk_delay;
    std::optional<int64_t> stopped_ms;
    int64_t bytes;
  } cases[] = {
      // 4 MiB read, not one byte more, even from the chunk that crosses it.
      {"bytes", -1, {mib, mib, mib, std::string(1 << 19, 'x') + mib + mib}, 10ms, 40, int64_t{4} << 20},
      {"bytes of a known length", int64_t{8} << 20, {mib, mib, mib, mib, mib}, 0ms, 0, int64_t{4} << 20},
      // The Range's 4 MiB end the body: read whole, not stopped.
      {"a body of exactly the bound", int64_t{4} << 20, {mib, mib, mib, mib}, 0ms, std::nullopt, int64_t{4} << 20},
      {"time", -1, {"a", "b", "c", "d"}, 7000ms, 21000, 3},
      {"a small body in time", 3, {"a", "b", "c"}, 6000ms, std::nullopt, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTransport t;
    t.resp = Ok(c.length);
    t.chunks = c.chunks;
    t.chunk_delay = c.chunk_delay;
    const record::Fetch f = BoundedFetch(t);
    EXPECT_EQ(f.stopped_at_bound_ms, c.stopped_ms);
    EXPECT_EQ(f.body_bytes, c.bytes);
    EXPECT_TRUE(f.error.empty()) << f.error;
    const std::string section = SectionOf(f);
    if (c.stopped_ms) {
      EXPECT_NE(section.find("\n> Stopped at the comparison's bound: " + std::to_string(c.bytes) + " bytes in " +
                             std::to_string(*c.stopped_ms) + " ms\n> Bytes read from body: "),
                std::string::npos)
          << section;
    } else {
      EXPECT_EQ(section.find("Stopped"), std::string::npos) << section;
    }
  }
}

TEST(FamilyBound, ABodyTheTransportEndsAtTheBoundsTimeStopsThere) {
  for (const auto& [at, stopped] : {std::pair{20000ms, true}, std::pair{19999ms, false}}) {
    FakeTransport t;
    t.resp = Ok(-1);
    t.chunks = {"ab"};
    t.mid_body = [&t, at = at] { t.now += at; };  // the body stalls until the transport's limit
    t.err = base::Error::New("Operation timed out");
    const record::Fetch f = BoundedFetch(t);
    EXPECT_EQ(f.stopped_at_bound_ms.has_value(), stopped) << at.count();
    EXPECT_EQ(f.error.empty(), stopped) << at.count();
    EXPECT_EQ(f.body_bytes, 2);
  }
}

TEST(FamilyBound, AnUnboundedFetchReadsTheWholeBody) {
  FakeTransport t;
  t.resp = Ok(-1);
  t.chunks.assign(5, std::string(1 << 20, 'x'));
  t.chunk_delay = 10000ms;
  const record::Fetch f = BoundedFetch(t, false);
  EXPECT_EQ(f.body_bytes, int64_t{5} << 20);
  EXPECT_FALSE(f.stopped_at_bound_ms);
}

}  // namespace
}  // namespace download
