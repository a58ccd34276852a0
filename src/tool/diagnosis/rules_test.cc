#include "diagnosis/rules.h"

#include <gtest/gtest.h>

#include <functional>

namespace diagnosis {
namespace {

using namespace std::chrono_literals;
using Codes = std::vector<std::string>;

PingStats Ping(std::string address, int sent, int received, double avg) {
  PingStats p;
  p.address = std::move(address);
  p.sent = sent;
  p.received = received;
  p.loss_percent = sent > 0 ? 100.0 * (sent - received) / sent : 0;
  if (received > 0) p.min_ms = p.avg_ms = p.max_ms = avg;
  return p;
}

// A run where everything is healthy.
Evidence Clean() {
  Evidence e;
  e.url_host = "dl.example.com";
  e.url_host_is_service = true;
  e.url_host_resolved = true;
  e.resolved_addresses = {"203.0.113.10", "203.0.113.11"};
  e.dns_server = "192.168.1.1";
  const Location home{"Telecom", "China", "Zhejiang"};
  e.public_address = "198.51.100.20";
  e.client = home;
  e.resolver_address = "198.51.100.53";
  e.resolver = home;
  e.node_address = "203.0.113.10";
  e.node = home;
  e.ping_url_host = Ping("203.0.113.10", 5, 5, 12);
  e.ping_origin = Ping("203.0.113.50", 5, 5, 30);
  e.ping_public = Ping("198.51.100.1", 5, 5, 8);
  Download& d = e.download;
  d.attempted = true;
  d.url = "https://dl.example.com/files/app.zip";
  d.status = 200;
  d.content_type = "application/zip";
  d.connect_ms = 12;
  d.tls_ms = 25;
  d.first_byte_ms = 40;
  d.transfer_ms = 2000;
  d.body_bytes = 4 << 20;
  d.bytes_per_second = 2 << 20;
  d.latency_idle_ms = 12;
  d.latency_loaded_ms = 30;
  auto t = std::chrono::system_clock::time_point(std::chrono::sys_days(std::chrono::year(2026) / 12 / 15)) + 13h;
  e.clocks = {{"dl.example.com", t, t + 3s}};
  e.upload.attempted = true;
  e.upload.ok = true;
  return e;
}

// The direct download got no response.
void NoResponse(Evidence& e, std::string error) {
  e.download = Download{};
  e.download.attempted = true;
  e.download.url = "https://dl.example.com/files/app.zip";
  e.download.error = std::move(error);
  e.node_address.clear();
}

Codes CodesOf(const std::vector<Finding>& findings) {
  Codes codes;
  for (const Finding& f : findings) codes.push_back(f.code);
  return codes;
}

struct RuleCase {
  const char* name;
  std::function<void(Evidence&)> change;
  Codes want;
};

TEST(Diagnose, CleanRunSaysNone) {
  auto findings = Diagnose(Clean());
  ASSERT_EQ(CodesOf(findings), Codes{"none"});
  EXPECT_EQ(findings[0].severity, Severity::kOk);
  EXPECT_EQ(findings[0].sentence, "No fault found");
  EXPECT_EQ(
      findings[0].evidence,
      "ping 5 sent, 5 received, 0% loss, avg 12 ms, status 200, connect 12 ms, first byte 40 ms, 4194304 bytes at "
      "2048 KB/s, node 203.0.113.10 (Telecom, Zhejiang, China), upload ok");
}

TEST(Diagnose, EachRuleOnItsFault) {
  const RuleCase cases[] = {
      {"name does not resolve",
       [](Evidence& e) {
         e.url_host_resolved = false;
         e.resolved_addresses.clear();
         e.dns_status = "NXDOMAIN";
         e.ping_url_host = PingStats{};
         NoResponse(e, "Could not resolve host: dl.example.com");
         e.download.name_lookup_failed = true;
       },
       {"dns_failure"}},
      {"only the fetch's lookup fails",
       [](Evidence& e) {
         NoResponse(e, "Could not resolve host: dl.example.com");
         e.download.name_lookup_failed = true;
       },
       {"dns_failure"}},
      {"private answer", [](Evidence& e) { e.resolved_addresses = {"10.0.0.1"}; }, {"dns_private_answer"}},
      {"loopback answer",
       [](Evidence& e) {
         e.resolved_addresses = {"203.0.113.10", "127.0.0.1"};
       },
       {"dns_private_answer"}},
      {"resolver abroad",
       [](Evidence& e) {
         e.resolver = {"Google", "United States", "California"};
       },
       {"resolver_off_network"}},
      {"resolver of another ISP", [](Evidence& e) { e.resolver.isp = "Unicom"; }, {"resolver_off_network"}},
      {"node in another region", [](Evidence& e) { e.node.region = "Beijing"; }, {"far_node"}},
      {"node of another ISP", [](Evidence& e) { e.node.isp = "Unicom"; }, {"far_node"}},
      {"loss toward the node", [](Evidence& e) { e.ping_url_host = Ping("203.0.113.10", 20, 18, 12); }, {"path_loss"}},
      {"loss toward the origin", [](Evidence& e) { e.ping_origin = Ping("203.0.113.50", 5, 4, 30); }, {"path_loss"}},
      {"loss everywhere",
       [](Evidence& e) {
         e.ping_url_host = Ping("203.0.113.10", 5, 4, 12);
         e.ping_public = Ping("198.51.100.1", 5, 3, 8);
       },
       {"local_loss"}},
      {"slow connect", [](Evidence& e) { e.download.connect_ms = 900; }, {"connect_slow"}},
      {"no response at all",
       [](Evidence& e) { NoResponse(e, "Connection timed out after 10001 milliseconds"); },
       {"connect_failed"}},
      {"untrusted certificate",
       [](Evidence& e) {
         NoResponse(e, "SSL certificate problem: unable to get local issuer certificate");
         e.download.tls_failure = TlsFailure::kUntrusted;
       },
       {"tls_untrusted"}},
      {"expired certificate",
       [](Evidence& e) {
         NoResponse(e, "SSL certificate problem: certificate has expired");
         e.download.tls_failure = TlsFailure::kExpired;
       },
       {"tls_expired"}},
      {"certificate for another name",
       [](Evidence& e) {
         NoResponse(e, "SSL: no alternative certificate subject name matches target host name");
         e.download.tls_failure = TlsFailure::kNameMismatch;
       },
       {"tls_name_mismatch"}},
      {"403", [](Evidence& e) { e.download.status = 403; }, {"http_forbidden"}},
      {"404", [](Evidence& e) { e.download.status = 404; }, {"http_not_found"}},
      {"502", [](Evidence& e) { e.download.status = 502; }, {"http_server_error"}},
      {"portal",
       [](Evidence& e) {
         e.download.redirects = {"http://portal.example.net/login?from=dl"};
         e.download.content_type = "text/html; charset=utf-8";
       },
       {"captive_portal"}},
      {"slow first byte", [](Evidence& e) { e.download.first_byte_ms = 2500; }, {"slow_first_byte"}},
      {"clock behind", [](Evidence& e) { e.clocks[0].local_time = e.clocks[0].server_date - 10min; }, {"clock_skew"}},
      {"clock ahead", [](Evidence& e) { e.clocks[0].local_time = e.clocks[0].server_date + 6min; }, {"clock_skew"}},
      {"slow body", [](Evidence& e) { e.download.bytes_per_second = 50 * 1024; }, {"low_throughput"}},
      {"queue under load",
       [](Evidence& e) {
         e.download.latency_idle_ms = 20;
         e.download.latency_loaded_ms = 350;
       },
       {"bufferbloat"}},
      {"proxy only",
       [](Evidence& e) {
         NoResponse(e, "Connection timed out after 10001 milliseconds");
         e.proxy_set = true;
         e.proxy = "http://192.168.1.5:3128";
         e.proxy_fetch = {true, 200, ""};
       },
       {"proxy_required"}},
      {"upload token refused",
       [](Evidence& e) {
         e.upload.ok = false;
         e.upload.status = 401;
         e.upload.error = "bad token";
       },
       {"upload_credentials"}},
      {"upload data altered",
       [](Evidence& e) {
         e.upload.ok = false;
         e.upload.crc_mismatches = 1;
         e.upload.error = "unmatched checksum";
       },
       {"upload_corruption"}},
      {"upload retried", [](Evidence& e) { e.upload.retries = 2; }, {"upload_unstable"}},
      {"upload restarted after 701", [](Evidence& e) { e.upload.restarts_701 = 1; }, {"upload_unstable"}},
      {"upload failed otherwise",
       [](Evidence& e) {
         e.upload.ok = false;
         e.upload.error = "connection reset by peer";
       },
       {"upload_failed"}},
      {"time limit", [](Evidence& e) { e.cut_short = "time limit"; }, {"incomplete", "none"}},
  };
  for (const auto& c : cases) {
    Evidence e = Clean();
    c.change(e);
    EXPECT_EQ(CodesOf(Diagnose(e)), c.want) << c.name;
  }
}

TEST(Diagnose, QuietNearTheLines) {
  const RuleCase cases[] = {
      {"private answer the run aimed at",
       [](Evidence& e) {
         e.resolved_addresses = {"10.0.0.1"};
         e.own_addresses = {"10.0.0.1"};
       },
       {"none"}},
      {"localhost is loopback by definition",
       [](Evidence& e) {
         e.url_host = "localhost";
         e.resolved_addresses = {"127.0.0.1", "::1"};
       },
       {"none"}},
      {"URL names an address",
       [](Evidence& e) {
         e.url_host = "192.168.1.20";
         e.resolved_addresses = {"192.168.1.20"};
       },
       {"none"}},
      {"location unknown", [](Evidence& e) { e.resolver = Location{}; }, {"none"}},
      {"same ISP written differently", [](Evidence& e) { e.node.isp = "TELECOM"; }, {"none"}},
      {"loss under 5%", [](Evidence& e) { e.ping_url_host = Ping("203.0.113.10", 100, 96, 12); }, {"none"}},
      {"only the public host loses", [](Evidence& e) { e.ping_public = Ping("198.51.100.1", 5, 3, 8); }, {"none"}},
      // The node answers no ping but serves the download: ICMP is filtered.
      {"ping filtered", [](Evidence& e) { e.ping_url_host = Ping("203.0.113.10", 5, 0, 0); }, {"none"}},
      {"connect slow but short", [](Evidence& e) { e.download.connect_ms = 150; }, {"none"}},
      {"connect long but so is the ping",
       [](Evidence& e) {
         e.download.connect_ms = 320;
         e.ping_url_host = Ping("203.0.113.10", 5, 5, 280);
       },
       {"none"}},
      {"redirect within the host",
       [](Evidence& e) {
         e.download.redirects = {"https://dl.example.com/files/v2/app.zip"};
         e.download.content_type = "text/html";
       },
       {"none"}},
      {"redirect elsewhere to the file",
       [](Evidence& e) { e.download.redirects = {"https://cdn.example.net/app.zip"}; },
       {"none"}},
      {"URL names a page",
       [](Evidence& e) {
         e.download.url = "https://dl.example.com/index.html";
         e.download.redirects = {"https://www.example.net/"};
         e.download.content_type = "text/html";
       },
       {"none"}},
      {"first byte at one second", [](Evidence& e) { e.download.first_byte_ms = 1000; }, {"none"}},
      {"clock 4 minutes off", [](Evidence& e) { e.clocks[0].local_time = e.clocks[0].server_date + 4min; }, {"none"}},
      {"slow but small body",
       [](Evidence& e) {
         e.download.body_bytes = 500000;
         e.download.bytes_per_second = 10 * 1024;
       },
       {"none"}},
      {"loaded latency under 100 ms",
       [](Evidence& e) {
         e.download.latency_idle_ms = 5;
         e.download.latency_loaded_ms = 90;
       },
       {"none"}},
      {"loaded latency under 3x idle",
       [](Evidence& e) {
         e.download.latency_idle_ms = 100;
         e.download.latency_loaded_ms = 250;
       },
       {"none"}},
      {"proxy fails as well",
       [](Evidence& e) {
         NoResponse(e, "Connection timed out after 10001 milliseconds");
         e.proxy_set = true;
         e.proxy_fetch = {true, std::nullopt, "Failed to connect to proxy"};
       },
       {"connect_failed"}},
  };
  for (const auto& c : cases) {
    Evidence e = Clean();
    c.change(e);
    EXPECT_EQ(CodesOf(Diagnose(e)), c.want) << c.name;
  }
}

TEST(Diagnose, RanksFaultsBeforeWarningsInTableOrder) {
  Evidence e = Clean();
  e.download.latency_idle_ms = 20;
  e.download.latency_loaded_ms = 400;  // bufferbloat, warning
  e.node.region = "Beijing";           // far_node, warning
  e.clocks[0].local_time += 1h;        // clock_skew, fault
  e.download.status = 403;             // http_forbidden, fault
  e.upload.retries = 1;                // upload_unstable, warning
  auto findings = Diagnose(e);
  EXPECT_EQ(CodesOf(findings), (Codes{"http_forbidden", "clock_skew", "far_node", "bufferbloat", "upload_unstable"}));
  EXPECT_EQ(findings[0].severity, Severity::kFault);
  EXPECT_EQ(findings[2].severity, Severity::kWarning);
}

TEST(Diagnose, EvidenceCarriesTheFigures) {
  Evidence e = Clean();
  e.resolver = {"Google", "United States", ""};
  e.clocks[0].local_time = e.clocks[0].server_date + 20min - 600ms;  // the Date header has no fraction
  e.download.status = 403;
  e.download.referer = "https://shop.example.org/";
  auto findings = Diagnose(e);
  ASSERT_EQ(CodesOf(findings), (Codes{"http_forbidden", "clock_skew", "resolver_off_network"}));
  EXPECT_EQ(findings[0].evidence, "status 403, Referer https://shop.example.org/");
  EXPECT_EQ(findings[1].sentence,
            "This machine's clock is 20 minutes off the server's: signed links and upload tokens get refused.");
  EXPECT_EQ(findings[1].evidence,
            "Date from dl.example.com: 2026-12-15 13:00:00 UTC, local clock 2026-12-15 13:19:59 UTC");
  EXPECT_EQ(findings[2].evidence,
            "client 198.51.100.20 (Telecom, Zhejiang, China); resolver 198.51.100.53 (Google, United States)");

  // An IPv6 address stands in brackets, so that a location annotated after
  // it cannot run into the text that follows.
  Evidence v6 = Clean();
  v6.node_address = "2001:db8::7";
  v6.node.isp = "Unicom";
  EXPECT_EQ(Diagnose(v6)[0].evidence,
            "node [2001:db8::7] (Unicom, Zhejiang, China); client 198.51.100.20 (Telecom, Zhejiang, China)");

  // Another issuer under the service's own name is someone in between.
  Evidence tls = Clean();
  NoResponse(tls, "SSL certificate problem: self-signed certificate in certificate chain");
  tls.download.tls_failure = TlsFailure::kUntrusted;
  tls.download.tls_detail = "self-signed certificate in certificate chain";
  EXPECT_NE(Diagnose(tls)[0].sentence.find("something between you and the service"), std::string::npos);
  tls.url_host_is_service = false;
  EXPECT_EQ(Diagnose(tls)[0].sentence, "The server's certificate comes from an issuer this machine does not trust.");
}

TEST(Diagnose, ServerTextIsMadeSafe) {
  Evidence e = Clean();
  e.download.redirects = {"http://portal.example.net/login"};
  e.download.content_type = "text/html\x1b[2J\r\n[none] forged";
  auto findings = Diagnose(e);
  ASSERT_EQ(CodesOf(findings), Codes{"captive_portal"});
  EXPECT_EQ(findings[0].evidence.find('\x1b'), std::string::npos);
  EXPECT_EQ(findings[0].evidence.find('\n'), std::string::npos);
  EXPECT_NE(findings[0].evidence.find("text/html\\x1b[2J\\x0d\\x0a[none] forged"), std::string::npos);
}

}  // namespace
}  // namespace diagnosis
