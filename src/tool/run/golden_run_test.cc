// Whole runs replayed: the real probes (base info, the network commands,
// then the general and the range download, or a form or a resumable upload)
// on a run context whose every seam is scripted, finished into the report as
// it is saved and mailed (text with locations and summary, JSON), and
// compared byte for byte with stored copies (src/tool/run/testdata/). Nothing
// leaves the process: the programs, the HTTP exchanges, the latency
// connects, the location service and both clocks are the test's. A change
// of what a probe records, of its order or of its times shows as a diff of
// the stored files; rewrite them with KORVANIX_UPDATE_GOLDEN=1 only when the
// change is meant.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/strings.h"
#include "download/download_probe.h"
#include "platform/os.h"
#include "probes/base_info.h"
#include "probes/run_context_test_util.h"
#include "report/finish.h"
#include "testing/env.h"
#include "testing/golden_file.h"
#include "testing/scripted_transport.h"
#include "upload/upload_probe.h"

namespace run {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// Virtual time, kept per thread, so that what the run records does not hang
// on how its threads interleave. A read moves the reading thread's time on
// by `step`; Spend moves it by what the thread did meanwhile (a connect's
// round trip, a server's wait); Fork sets it to the test thread's time plus
// what the thread did (a program started by the test thread, which waits for
// it). A thread first seen starts at the test thread's time. With
// `catch_up`, a read or a spend on the test thread first moves on to the
// latest time of any thread: it reads after it has waited for them. Threads are told apart
// by a number of their own, not by std::thread::id: a thread that ends may
// leave its id to the next one started (a command's thread to a worker).
template <class TimePoint>
class ThreadTime {
 public:
  using Duration = typename TimePoint::duration;

  ThreadTime(TimePoint start, Duration step, bool catch_up)
      : test_thread_(ThisThread()), step_(step), catch_up_(catch_up) {
    times_[test_thread_] = start;
  }

  TimePoint Read() {
    std::lock_guard<std::mutex> lock(mu_);
    CatchUp();
    TimePoint& t = Mine();
    t += step_;
    return t;
  }
  void Spend(Duration d) {
    std::lock_guard<std::mutex> lock(mu_);
    CatchUp();
    Mine() += d;
  }
  void Fork(Duration d) {
    std::lock_guard<std::mutex> lock(mu_);
    Mine() = times_[test_thread_] + d;
  }
  bool OnTestThread() const { return ThisThread() == test_thread_; }

 private:
  // A number for each thread of the process, never used again.
  static uint64_t ThisThread() {
    static std::atomic<uint64_t> next{0};
    thread_local const uint64_t mine = ++next;
    return mine;
  }

  // With `catch_up`, on the test thread: on to the latest time of any
  // thread. Guarded by mu_.
  void CatchUp() {
    if (!catch_up_ || !OnTestThread()) return;
    TimePoint& t = Mine();
    for (const auto& [id, other] : times_) t = std::max(t, other);
  }

  TimePoint& Mine() {
    const TimePoint test_time = times_[test_thread_];
    return times_.try_emplace(ThisThread(), test_time).first->second;
  }

  const uint64_t test_thread_;
  const Duration step_;
  const bool catch_up_;
  std::mutex mu_;
  std::map<uint64_t, TimePoint> times_;  // guarded by mu_
};

using WallTime = ThreadTime<std::chrono::system_clock::time_point>;
using SteadyTime = ThreadTime<std::chrono::steady_clock::time_point>;

constexpr char kId[] = "G0ldenRun-Id_001";
constexpr char kUrl[] = "https://dl.example.com/files/600k.bin";
constexpr int64_t kBodySize = 600000;
constexpr char kUpUrl[] = "http://up.example.com";
constexpr char kUpDate[] = "Mon, 01 Mar 2027 09:30:10 GMT";
// The resumable upload's random content: a block of 4 MiB and one of
// 100 KiB.
constexpr int kUpBlocks = 2;

// The network commands, in the Linux forms, keyed by program and the host
// they were given (the last argument), with the time each takes. Each ends
// with exit status 0 (ping too: some replies came).
struct Program {
  std::string output;
  milliseconds takes;
};

const std::map<std::string, Program>& ScriptedPrograms() {
  static const auto* programs = new std::map<std::string, Program>{
      {"ping dl.example.com",
       {"PING dl.example.com (203.0.113.10) 56(84) bytes of data.\n"
        "64 bytes from 203.0.113.10: icmp_seq=1 ttl=54 time=23.4 ms\n"
        "64 bytes from 203.0.113.10: icmp_seq=2 ttl=54 time=22.9 ms\n"
        "64 bytes from 203.0.113.10: icmp_seq=4 ttl=54 time=24.1 ms\n"
        "64 bytes from 203.0.113.10: icmp_seq=5 ttl=54 time=23.2 ms\n"
        "\n"
        "--- dl.example.com ping statistics ---\n"
        "5 packets transmitted, 4 received, 20% packet loss, time 4005ms\n"
        "rtt min/avg/max/mdev = 22.912/23.400/24.107/0.437 ms\n",
        4012ms}},
      {"ping origin.example.com",
       {"PING origin.example.com (198.51.100.80) 56(84) bytes of data.\n"
        "64 bytes from 198.51.100.80: icmp_seq=1 ttl=57 time=31.2 ms\n"
        "64 bytes from 198.51.100.80: icmp_seq=2 ttl=57 time=31.5 ms\n"
        "64 bytes from 198.51.100.80: icmp_seq=3 ttl=57 time=30.9 ms\n"
        "64 bytes from 198.51.100.80: icmp_seq=4 ttl=57 time=31.1 ms\n"
        "64 bytes from 198.51.100.80: icmp_seq=5 ttl=57 time=31.4 ms\n"
        "\n"
        "--- origin.example.com ping statistics ---\n"
        "5 packets transmitted, 5 received, 0% packet loss, time 4006ms\n"
        "rtt min/avg/max/mdev = 30.912/31.224/31.530/0.219 ms\n",
        4038ms}},
      {"ping www.example.org",
       {"PING www.example.org (198.51.100.200) 56(84) bytes of data.\n"
        "64 bytes from 198.51.100.200: icmp_seq=1 ttl=58 time=12.1 ms\n"
        "64 bytes from 198.51.100.200: icmp_seq=2 ttl=58 time=11.8 ms\n"
        "64 bytes from 198.51.100.200: icmp_seq=3 ttl=58 time=12.4 ms\n"
        "64 bytes from 198.51.100.200: icmp_seq=4 ttl=58 time=12.0 ms\n"
        "64 bytes from 198.51.100.200: icmp_seq=5 ttl=58 time=11.9 ms\n"
        "\n"
        "--- www.example.org ping statistics ---\n"
        "5 packets transmitted, 5 received, 0% packet loss, time 4005ms\n"
        "rtt min/avg/max/mdev = 11.807/12.040/12.398/0.204 ms\n",
        4017ms}},
      {"traceroute dl.example.com",
       {"traceroute to dl.example.com (203.0.113.10), 20 hops max, 60 byte packets\n"
        " 1  192.0.2.1  0.512 ms  0.470 ms  0.455 ms  0.440 ms\n"
        " 2  198.51.100.1  3.104 ms  3.088 ms  3.250 ms  3.071 ms\n"
        " 3  * * * *\n"
        " 4  203.0.113.1  21.960 ms  22.007 ms  21.874 ms  22.115 ms\n"
        " 5  203.0.113.10  23.012 ms  22.947 ms  23.101 ms  22.980 ms\n",
        9240ms}},
      {"ping up.example.com",
       {"PING up.example.com (203.0.113.50) 56(84) bytes of data.\n"
        "64 bytes from 203.0.113.50: icmp_seq=1 ttl=55 time=18.6 ms\n"
        "64 bytes from 203.0.113.50: icmp_seq=2 ttl=55 time=18.2 ms\n"
        "64 bytes from 203.0.113.50: icmp_seq=3 ttl=55 time=19.0 ms\n"
        "64 bytes from 203.0.113.50: icmp_seq=4 ttl=55 time=18.4 ms\n"
        "64 bytes from 203.0.113.50: icmp_seq=5 ttl=55 time=18.5 ms\n"
        "\n"
        "--- up.example.com ping statistics ---\n"
        "5 packets transmitted, 5 received, 0% packet loss, time 4006ms\n"
        "rtt min/avg/max/mdev = 18.204/18.540/19.012/0.271 ms\n",
        4021ms}},
      {"dig up.example.com",
       {"\n"
        "; <<>> DiG 9.18.33-1~deb12u2-Debian <<>> up.example.com\n"
        ";; global options: +cmd\n"
        ";; Got answer:\n"
        ";; ->>HEADER<<- opcode: QUERY, status: NOERROR, id: 5120\n"
        ";; flags: qr rd ra; QUERY: 1, ANSWER: 1, AUTHORITY: 0, ADDITIONAL: 1\n"
        "\n"
        ";; OPT PSEUDOSECTION:\n"
        "; EDNS: version: 0, flags:; udp: 1232\n"
        ";; QUESTION SECTION:\n"
        ";up.example.com.\t\t\tIN\tA\n"
        "\n"
        ";; ANSWER SECTION:\n"
        "up.example.com.\t\t600\tIN\tA\t203.0.113.50\n"
        "\n"
        ";; Query time: 19 msec\n"
        ";; SERVER: 192.0.2.53#53(192.0.2.53) (UDP)\n"
        ";; WHEN: Mon Mar 01 09:30:00 UTC 2027\n"
        ";; MSG SIZE  rcvd: 59\n"
        "\n",
        27ms}},
      {"dig dl.example.com",
       {"\n"
        "; <<>> DiG 9.18.33-1~deb12u2-Debian <<>> dl.example.com\n"
        ";; global options: +cmd\n"
        ";; Got answer:\n"
        ";; ->>HEADER<<- opcode: QUERY, status: NOERROR, id: 41873\n"
        ";; flags: qr rd ra; QUERY: 1, ANSWER: 1, AUTHORITY: 0, ADDITIONAL: 1\n"
        "\n"
        ";; OPT PSEUDOSECTION:\n"
        "; EDNS: version: 0, flags:; udp: 1232\n"
        ";; QUESTION SECTION:\n"
        ";dl.example.com.\t\t\tIN\tA\n"
        "\n"
        ";; ANSWER SECTION:\n"
        "dl.example.com.\t\t300\tIN\tA\t203.0.113.10\n"
        "\n"
        ";; Query time: 24 msec\n"
        ";; SERVER: 192.0.2.53#53(192.0.2.53) (UDP)\n"
        ";; WHEN: Mon Mar 01 09:30:00 UTC 2027\n"
        ";; MSG SIZE  rcvd: 59\n"
        "\n",
        31ms}},
  };
  return *programs;
}

// The download's body: 600000 bytes, so that the range download follows,
// each byte telling its offset apart from its neighbours'.
const std::string& Body() {
  static const auto* body = [] {
    auto* b = new std::string(kBodySize, '\0');
    for (int64_t i = 0; i < kBodySize; ++i) (*b)[i] = static_cast<char>('a' + i % 26);
    return b;
  }();
  return *body;
}

// The node both downloads come from.
net::Connection Node() {
  net::Connection c;
  c.remote_ip = "203.0.113.10";
  c.remote_port = 443;
  c.http_version = "1.1";
  c.tls_version = "TLSv1.3";
  c.tls_cipher = "TLS_AES_128_GCM_SHA256";
  c.cert_subject = "CN=dl.example.com";
  c.cert_issuer = "C=US, O=Example Trust, CN=Example TLS CA 1";
  c.cert_expiry = std::chrono::system_clock::time_point(std::chrono::seconds(1814399999));  // 2027-06-30T23:59:59Z
  return c;
}

net::Timings Timings(int64_t lookup_us, int64_t connect_us, int64_t tls_us, int64_t first_byte_us, int64_t total_us) {
  using us = std::chrono::microseconds;
  return net::Timings{us(lookup_us), us(connect_us), us(tls_us), us(first_byte_us), us(total_us)};
}

// The world the run reaches through its seams, scripted, with what the run
// asked of it.
class World {
 public:
  // The test thread's monotonic clock stays its own (the download's latency
  // sampler runs beside it), unless `steady_catch_up`: then it moves on to
  // its workers' time when it has waited for them (the resumable upload).
  explicit World(bool steady_catch_up = false)
      : wall_(std::chrono::system_clock::time_point(std::chrono::seconds(1803893400)), 1ms,  // 2027-03-01T09:30:00Z
              true),
        steady_(std::chrono::steady_clock::time_point(1000s), 1ms, steady_catch_up),
        transport_(std::make_shared<testing_support::ScriptedTransport>(
            [this](const testing_support::RecordedRequest& req) { return Answer(req); })) {}

  // Fills in every seam of `ctx`.
  void Attach(probes::RunContext& ctx) {
    ctx.run_program = [this](const std::string& program, const std::vector<std::string>& args) {
      return Run(program, args);
    };
    ctx.new_transport = [this](const net::TransportOptions& o) -> std::shared_ptr<net::Transport> {
      using F = net::TransportOptions::Family;
      transports_.push_back(std::string(o.proxy_from_environment ? "through the proxy" : "direct") +
                            (o.family == F::kV4   ? " over IPv4"
                             : o.family == F::kV6 ? " over IPv6"
                                                  : ""));
      return transport_;
    };
    ctx.now = [this] { return wall_.Read(); };
    ctx.new_id = [] { return std::string(kId); };
    ctx.tcp_connect = [this](const std::string& ip, uint16_t port, milliseconds limit) {
      return Connect(ip, port, limit);
    };
    ctx.monotonic = [this] { return steady_.Read(); };
    // The download's host has IPv4 only: no fetch per family, no ping -4
    // and -6.
    ctx.resolve_addresses = [](const std::string& host) {
      return host == "dl.example.com" ? std::vector<std::string>{"203.0.113.10"} : std::vector<std::string>{};
    };
    ctx.has_route = [](const std::string&) { return true; };
  }

  // The requests the transports were handed, one line each: what the
  // rendering does not show (the header values sent, the Host override).
  std::vector<std::string> Requests() const {
    std::vector<std::string> out;
    for (const testing_support::RecordedRequest& r : transport_->requests()) {
      out.push_back(r.method + " " + r.url + " | Host: " + r.host + " | connect to: " + r.connect_to +
                    " | User-Agent: " + r.header.Get("User-Agent") +
                    " | Authorization: " + r.header.Get("Authorization") + " | Range: " + r.header.Get("Range") +
                    " | body: " + (r.has_body ? "yes" : "no"));
    }
    return out;
  }
  // The requests to URLs that start with `prefix`, as the transport got them.
  std::vector<testing_support::RecordedRequest> RequestsTo(std::string_view prefix) const {
    std::vector<testing_support::RecordedRequest> out;
    for (const testing_support::RecordedRequest& r : transport_->requests()) {
      if (r.url.starts_with(prefix)) out.push_back(r);
    }
    return out;
  }
  // The transports made, one per exchange, each as it goes out.
  const std::vector<std::string>& Transports() const { return transports_; }
  // The command lines run, in the order of their text (they run side by
  // side).
  std::vector<std::string> ProgramsRun() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> out = programs_run_;
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> Connects() {
    std::lock_guard<std::mutex> lock(mu_);
    return connects_;
  }

 private:
  probes::CmdResult Run(const std::string& program, const std::vector<std::string>& args) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      programs_run_.push_back(program + " " + base::Join(args, " "));
    }
    const auto it = ScriptedPrograms().find(program + " " + (args.empty() ? "" : args.back()));
    if (it == ScriptedPrograms().end()) return {"", base::Error::New("not scripted")};
    wall_.Fork(it->second.takes);
    return {it->second.output, base::Error()};
  }

  // The latency connects: the idle ones (on the test thread) take 21, 26 and
  // 23 ms, every loaded one (on the sampler's thread) 180 ms.
  probes::ConnectResult Connect(const std::string& ip, uint16_t port, milliseconds limit) {
    milliseconds rtt = 180ms;
    {
      std::lock_guard<std::mutex> lock(mu_);
      connects_.push_back(ip + ":" + std::to_string(port) + " within " + std::to_string(limit.count()) + " ms");
      if (steady_.OnTestThread()) rtt = std::vector<milliseconds>{21ms, 26ms, 23ms}[idle_connects_++ % 3];
    }
    steady_.Spend(rtt);
    if (!steady_.OnTestThread()) {
      std::lock_guard<std::mutex> lock(mu_);
      ++loaded_connects_;
      loaded_cv_.notify_all();
    }
    return probes::ConnectResult::kConnected;
  }

  // Runs on the test thread, inside the exchange.
  testing_support::ScriptedReply Answer(const testing_support::RecordedRequest& req) {
    testing_support::ScriptedReply r;
    r.status_text = "200 OK";
    if (req.url == "http://myip.example.net/plain") {
      wall_.Spend(41ms);
      r.headers = {{"Content-Type", "text/plain"}, {"Date", "Mon, 01 Mar 2027 09:30:00 GMT"}};
      r.body = "198.51.100.23\n";
      return r;
    }
    if (req.url == std::string("http://") + kId + ".resolver.example.net/resolver") {
      wall_.Spend(87ms);
      r.headers = {{"Content-Type", "text/html"}, {"Date", "Mon, 01 Mar 2027 09:29:58 GMT"}};
      r.body = "<html><body>Your resolver: 192.0.2.53</body></html>\n";
      return r;
    }
    if (req.url.starts_with(kUpUrl)) return AnswerUpload(req);
    if (req.url != kUrl) {
      r.fail = "not scripted: " + req.url;
      return r;
    }
    r.conn = Node();
    const std::vector<std::pair<std::string, std::string>> common = {
        {"Server", "nginx/1.24.0"},
        {"Date", "Mon, 01 Mar 2027 09:30:09 GMT"},
        {"Content-Type", "application/octet-stream"},
        {"Last-Modified", "Sun, 14 Feb 2027 08:00:00 GMT"},
        {"ETag", "\"67a8f800-927c0\""},
    };
    r.headers = common;
    if (req.header.Get("Range").empty()) {
      wall_.Spend(2950ms);
      steady_.Spend(38ms);  // the server's wait before the header
      r.headers.push_back({"Content-Length", std::to_string(kBodySize)});
      r.headers.push_back({"Accept-Ranges", "bytes"});
      r.body = Body();
      // The transport's figures include the idle samples taken in its
      // connection hook, which the fetch takes out again.
      r.timings = Timings(1800, 25300, 74100, 190000, 2950000);
      // The body lasts until the loaded median has its samples.
      r.after_body = [this] {
        std::unique_lock<std::mutex> lock(mu_);
        loaded_cv_.wait(lock, [this] { return loaded_connects_ >= 3; });
      };
      return r;
    }
    wall_.Spend(113ms);
    steady_.Spend(12ms);
    r.status = 206;
    r.status_text = "206 Partial Content";
    r.headers.push_back({"Content-Length", "2"});
    r.headers.push_back({"Content-Range", "bytes 511999-512000/600000"});
    r.body = Body().substr(511999, 2);
    r.timings = Timings(1600, 24900, 73800, 112000, 112400);
    return r;
  }

  // The upload service: the form upload, and make-block, put-chunk and
  // make-file of the resumable upload. A chunk's reply carries its true
  // CRC-32; a context is "<block size>_<bytes stored>". Every reply takes
  // its thread a fixed time, so each block's figures are the same however
  // the workers interleave. A resumable upload's blocks run on threads of
  // their own: the first put-chunk waits until every block has been made,
  // so that no worker takes a second block after finishing a first (its
  // clock would then start late).
  testing_support::ScriptedReply AnswerUpload(const testing_support::RecordedRequest& req) {
    const std::string path = req.url.substr(std::string_view(kUpUrl).size());
    testing_support::ScriptedReply r;
    r.status_text = "200 OK";
    r.headers = {{"Content-Type", "application/json"}, {"X-Reqid", "up-reqid"}, {"Date", kUpDate}};
    if (path.empty() || path.starts_with("/mkfile/")) {
      wall_.Spend(path.empty() ? 2310ms : 64ms);
      steady_.Spend(path.empty() ? 2305ms : 61ms);
      r.body = nlohmann::json{{"hash", "FtGoldenRunHash0000000000000000000"}, {"key", kId}}.dump();
      return r;
    }
    int64_t block_size = 0, stored = 0;
    if (path.starts_with("/mkblk/")) {
      block_size = std::stoll(path.substr(7));
      std::lock_guard<std::mutex> lock(mu_);
      ++blocks_made_;
      blocks_made_cv_.notify_all();
    } else if (path.starts_with("/bput/")) {  // /bput/<context>/<offset>
      const std::string ctx = path.substr(6, path.rfind('/') - 6);
      block_size = std::stoll(ctx);
      stored = std::stoll(ctx.substr(ctx.find('_') + 1));
      std::unique_lock<std::mutex> lock(mu_);
      blocks_made_cv_.wait(lock, [this] { return blocks_made_ >= kUpBlocks; });
    } else {
      r.fail = "not scripted: " + req.url;
      return r;
    }
    // 256 KiB in 150 ms.
    wall_.Spend(150ms);
    steady_.Spend(148ms);
    stored += static_cast<int64_t>(req.body.size());
    const auto crc =
        static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(req.body.data()), req.body.size()));
    r.body = nlohmann::json{
        {"ctx", std::to_string(block_size) + "_" + std::to_string(stored)},
        {"checksum", "x"},
        {"crc32", crc},
        {"offset", stored},
        {"host",
         kUpUrl}}.dump();
    return r;
  }

  WallTime wall_;
  SteadyTime steady_;
  // Handed out for every transport; the transports made are noted (on the
  // test thread only).
  std::shared_ptr<testing_support::ScriptedTransport> transport_;
  std::vector<std::string> transports_;

  std::mutex mu_;  // guards the members below
  std::vector<std::string> programs_run_;
  std::vector<std::string> connects_;
  int idle_connects_ = 0;
  int loaded_connects_ = 0;  // answered on the sampler's thread
  std::condition_variable loaded_cv_;
  int blocks_made_ = 0;  // make-block requests of the resumable upload
  std::condition_variable blocks_made_cv_;
};

// Where the location service places each address; the rest it does not
// know (it answers those undated).
report::PlaceBook::Ask Locations() {
  return [](std::string_view ip, std::chrono::steady_clock::time_point) {
    const record::ServerDate date{"loc.example.net", "Mon, 01 Mar 2027 09:31:00 GMT",
                                  std::chrono::system_clock::time_point(std::chrono::seconds(1803893460))};
    static const std::map<std::string, report::PlaceBook::Answer, std::less<>> known = {
        {"198.51.100.23", {{"ExampleNet", "Freedonia", "Northern", "Capital"}, "Northern Capital ExampleNet"}},
        {"192.0.2.53", {{"ExampleNet", "Freedonia", "Northern", "Capital"}, "Northern Capital ExampleNet"}},
        {"203.0.113.10", {{"ExampleNet", "Freedonia", "Northern", "Harbour"}, "Northern Harbour ExampleNet"}},
        {"198.51.100.80", {{"OtherNet", "Freedonia", "Southern", "Port"}, "Southern Port OtherNet"}},
        {"203.0.113.50", {{"ExampleNet", "Freedonia", "Northern", "Harbour"}, "Northern Harbour ExampleNet"}},
    };
    const auto it = known.find(ip);
    if (it == known.end()) return report::PlaceBook::Answer{};
    report::PlaceBook::Answer a = it->second;
    a.date = date;
    return a;
  };
}

// The scripted world's services, in the run's settings.
void NameServices(settings::Settings& s) {
  s.public_ip_host = "myip.example.net";
  s.resolver_echo_domain = "resolver.example.net";
  s.origin_download_host = "origin.example.com";
  s.public_ping_host = "www.example.org";
  s.upload_host = "up.example.com";
}

// Runs `run_probes` as the driver starts and main() finishes a run: the
// record's id and start before, its ending after.
template <class RunProbes>
void AsWholeRun(probes::TestRun& run, RunProbes&& run_probes) {
  const probes::RunContext& ctx = run.ctx;
  run.recorder.Update([&](record::Record& r) {
    r.id = ctx.new_id();
    r.started = ctx.now();
    r.windows = platform::kWindowsBuild;
  });
  run_probes();
  run.recorder.Update([&](record::Record& r) {
    r.ending = record::Ending{record::Ending::Kind::kCompleted, ctx.now(), 0};
  });
}

TEST(GoldenRun, DownloadRunFromProbesToReport) {
  if (platform::kWindowsBuild)
    GTEST_SKIP() << "the stored run is Linux's: Windows runs other commands and ends lines with CR LF";
  testing_support::ScopedNoProxyVariables no_proxy;  // base info reports them
  probes::TestRun run;
  NameServices(run.settings);
  World world;
  world.Attach(run.ctx);
  const probes::RunContext& ctx = run.ctx;

  AsWholeRun(run, [&] {
    const std::vector<std::string> argv = {"korvanix", "-download", "-s", kUrl, "-H", "Authorization: Bearer s3cret"};
    probes::baseInfo(ctx, kUrl, argv);
    download::TestDownload(ctx, kUrl, false, "", "", download::parseHeaders("Authorization: Bearer s3cret"));
  });

  record::Record finished = run.Snapshot();
  const report::ComposedReport report = report::ComposeReport(finished, run.settings, Locations());
  testing_support::ExpectGolden("src/tool/run/testdata/golden_run.txt", report.text);
  testing_support::ExpectGolden("src/tool/run/testdata/golden_run.json", report.json);

  // What the report cannot show: the requests as sent, with the secret
  // unmasked (as typed after the colon) and the range asked of the URL's own
  // host, each over a transport of its own.
  const std::string kSent = " | User-Agent: Korvanix/1.0 | Authorization:  Bearer s3cret | Range: ";
  EXPECT_EQ(world.Requests(),
            (std::vector<std::string>{
                "GET http://myip.example.net/plain | Host:  | connect to:  | User-Agent:  | Authorization:  | Range:  "
                "| body: no",
                std::string("GET http://") + kId +
                    ".resolver.example.net/resolver | Host:  | connect to:  | User-Agent:  | Authorization:  | Range:  "
                    "| body: no",
                std::string("GET ") + kUrl + " | Host: dl.example.com | connect to: " + kSent + " | body: no",
                std::string("GET ") + kUrl + " | Host:  | connect to: " + kSent + "bytes=511999-512000 | body: no",
            }));
  EXPECT_EQ(world.Transports(), std::vector<std::string>(4, "direct"));
  EXPECT_EQ(world.ProgramsRun(), (std::vector<std::string>{
                                     "dig dl.example.com",
                                     "ping -c 5 dl.example.com",
                                     "ping -c 5 origin.example.com",
                                     "ping -c 5 www.example.org",
                                     "traceroute -n -w 3 -m 20 -q 4 dl.example.com",
                                 }));
  // Three idle connects before the request, then at least one while the
  // body arrived (a second may come when the test thread is slow to end
  // the exchange), all to the node the body came from.
  const std::vector<std::string> connects = world.Connects();
  EXPECT_GE(connects.size(), 4u);
  for (const std::string& c : connects) EXPECT_EQ(c, "203.0.113.10:443 within 3000 ms");
}

}  // namespace
}  // namespace run

namespace run {
namespace {

// The same world, where the download's host has an address of each family
// and this machine a route to both.
TEST(GoldenRun, ADualStackHostIsPingedAndFetchedOverEachFamily) {
  if (platform::kWindowsBuild) GTEST_SKIP() << "the scripted commands are Linux's";
  testing_support::ScopedNoProxyVariables no_proxy;
  probes::TestRun run;
  run.settings.origin_download_host = "origin.example.com";
  run.settings.public_ping_host = "www.example.org";
  World world;
  world.Attach(run.ctx);
  run.ctx.resolve_addresses = [](const std::string& host) {
    return host == "dl.example.com" ? std::vector<std::string>{"2001:db8::10", "203.0.113.10"}
                                    : std::vector<std::string>{};
  };
  download::TestDownload(run.ctx, kUrl, false, "", "", std::nullopt);

  std::vector<std::string> titles, families;
  for (const record::Entry& e : run.Snapshot().entries) {
    if (const auto* f = std::get_if<record::Fetch>(&e)) {
      titles.push_back(record::Title(*f));
      families.push_back(f->family + (f->latency_idle_ms ? " latency" : ""));
    } else if (const auto* c = std::get_if<record::Command>(&e)) {
      titles.push_back(c->program + " " + base::Join(c->args, " ") + (c->family.empty() ? "" : " / " + c->family));
    }
  }
  EXPECT_EQ(titles, (std::vector<std::string>{
                        "ping -4 -c 5 dl.example.com / ipv4",
                        "ping -6 -c 5 dl.example.com / ipv6",
                        "ping -c 5 origin.example.com",
                        "ping -c 5 www.example.org",
                        "traceroute -n -w 3 -m 20 -q 4 dl.example.com",
                        "dig dl.example.com",
                        "GENERAL DOWNLOAD",
                        "DOWNLOAD OVER IPV4",
                        "DOWNLOAD OVER IPV6",
                        "RANGE DOWNLOAD",
                    }));
  // Each family fetch measures latency under load as the general one does.
  EXPECT_EQ(families, (std::vector<std::string>{" latency", "ipv4 latency", "ipv6 latency", ""}));
  EXPECT_EQ(world.Transports(), (std::vector<std::string>{"direct", "direct over IPv4", "direct over IPv6", "direct"}));
  // The 600000-byte body is under the bound: no Range of the first 4 MiB,
  // and the family fetches keep the Host override of the general one.
  const std::vector<std::string> sent = world.Requests();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[1], sent[0]);
  EXPECT_EQ(sent[2], sent[0]);
}

}  // namespace
}  // namespace run

namespace run {
namespace {

// What the resumable upload's workers write in the order they happen to
// finish, put in one order: the stored chunks by block and offset, the
// replies' dates by when they came. The figures themselves do not depend on
// that order (each block runs on its own thread, on its own clock).
void OrderWorkerWrites(record::Record& r) {
  for (record::Entry& e : r.entries) {
    if (auto* u = std::get_if<record::Upload>(&e)) {
      std::sort(u->chunks.begin(), u->chunks.end(), [](const record::Chunk& a, const record::Chunk& b) {
        return std::tie(a.block, a.block_offset, a.at_ms) < std::tie(b.block, b.block_offset, b.at_ms);
      });
    }
  }
  std::stable_sort(r.server_dates.begin(), r.server_dates.end(),
                   [](const record::ServerDate& a, const record::ServerDate& b) { return a.received < b.received; });
}

// A whole upload run, as the driver runs `argv`: base info, the upload
// host's commands and the upload of random content, form or resumable.
TEST(GoldenRun, UploadRunsFromProbesToReport) {
  if (platform::kWindowsBuild) GTEST_SKIP() << "the stored runs are Linux's";
  const struct {
    const char* name;
    bool resumable;
    std::vector<std::string> argv;
    std::vector<std::string> requests;  // method and path, in the order of their text
    size_t chunks;
  } cases[] = {
      {"form", false, {"korvanix", "-upload"}, {"POST http://up.example.com"}, 0},
      // 4296704 bytes: a block of 16 chunks of 256 KiB (one make-block, 15
      // put-chunks) and one of 100 KiB (a make-block alone), then make-file.
      {"resumable",
       true,
       {"korvanix", "-upload", "-r"},
       {"POST http://up.example.com/bput/4194304_1048576/1048576",
        "POST http://up.example.com/bput/4194304_1310720/1310720",
        "POST http://up.example.com/bput/4194304_1572864/1572864",
        "POST http://up.example.com/bput/4194304_1835008/1835008",
        "POST http://up.example.com/bput/4194304_2097152/2097152",
        "POST http://up.example.com/bput/4194304_2359296/2359296",
        "POST http://up.example.com/bput/4194304_262144/262144",
        "POST http://up.example.com/bput/4194304_2621440/2621440",
        "POST http://up.example.com/bput/4194304_2883584/2883584",
        "POST http://up.example.com/bput/4194304_3145728/3145728",
        "POST http://up.example.com/bput/4194304_3407872/3407872",
        "POST http://up.example.com/bput/4194304_3670016/3670016",
        "POST http://up.example.com/bput/4194304_3932160/3932160",
        "POST http://up.example.com/bput/4194304_524288/524288",
        "POST http://up.example.com/bput/4194304_786432/786432", "POST http://up.example.com/mkblk/102400",
        "POST http://up.example.com/mkblk/4194304",
        "POST http://up.example.com/mkfile/4296704/mimeType/YXBwbGljYXRpb24vb2N0ZXQtc3RyZWFt/key/"
        "RzBsZGVuUnVuLUlkXzAwMQ=="},
       17},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::ScopedNoProxyVariables no_proxy;
    probes::TestRun run;
    NameServices(run.settings);
    World world(/*steady_catch_up=*/true);
    world.Attach(run.ctx);
    const probes::RunContext& ctx = run.ctx;

    AsWholeRun(run, [&] {
      probes::baseInfo(ctx, "", c.argv);
      EXPECT_EQ(upload::TestUpload(ctx, "", "", c.resumable, "", "", ""), 0);
    });

    record::Record finished = run.Snapshot();
    OrderWorkerWrites(finished);
    const report::ComposedReport report = report::ComposeReport(finished, run.settings, Locations());
    const std::string stored = std::string("src/tool/run/testdata/golden_upload_") + c.name;
    testing_support::ExpectGolden(stored + ".txt", report.text);
    testing_support::ExpectGolden(stored + ".json", report.json);

    // What the report cannot show: every storage request went through the
    // run's transport with a request id from the run's identifier maker,
    // and the resumable ones carry the upload token.
    std::vector<std::string> sent;
    for (const testing_support::RecordedRequest& r : world.RequestsTo(kUpUrl)) {
      sent.push_back(r.method + " " + r.url);
      EXPECT_EQ(r.header.Get("X-Reqid"), kId) << r.url;
      EXPECT_EQ(r.header.Get("Authorization").starts_with("UpToken "), c.resumable) << r.url;
    }
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, c.requests);
    EXPECT_EQ(world.Transports(), (std::vector<std::string>{"direct", "direct", "through the proxy"}));
    EXPECT_EQ(world.ProgramsRun(), (std::vector<std::string>{"dig up.example.com", "ping -c 5 up.example.com"}));
    // Every chunk the service stored is in the finding.
    for (const record::Entry& e : finished.entries) {
      if (const auto* u = std::get_if<record::Upload>(&e)) {
        EXPECT_EQ(u->chunks.size(), c.chunks);
      }
    }
  }
}

}  // namespace
}  // namespace run
