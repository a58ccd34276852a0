/*
 * Tests Diagnose, which turns one run's Evidence into an ordered list of Findings, each with a
 * code, a severity, a sentence, an evidence text and a because that names the finding explaining
 * it. The helpers build a healthy run with Clean() and then change a field or two. Each case
 * therefore isolates one rule and compares the resulting codes in order. The tables check that
 * each rule fires on its fault, how the IPv4/IPv6 family rules set severity, and that cases near
 * each threshold stay quiet. Further tests pin ranking, exact sentence and evidence wording, cause
 * chains, and the escaping of text the server supplied.
 */
#include "diagnosis/rules.h"

#include <gtest/gtest.h>

#include <functional>

namespace diagnosis {
namespace {

using namespace std::chrono_literals;
using Codes = std::vector<std::string>;

// Builds a ping result the way the rules read it. Timings are filled only when a reply came back,
// so with received 0 the avg argument is ignored and the min, avg and max fields keep their
// defaults.
PingStats Ping(std::string address, int sent, int received, double avg) {
  PingStats p;
  p.address = std::move(address);
  p.sent = sent;
  p.received = received;
  // Loss comes from the counts, e.g. 20 sent and 18 received gives 100*2/20 = 10%, and 100 sent
  // with 96 received gives 4%. Zero sent yields 0 instead of a division by zero.
  p.loss_percent = sent > 0 ? 100.0 * (sent - received) / sent : 0;
  if (received > 0) p.min_ms = p.avg_ms = p.max_ms = avg;
  return p;
}

// The lookup tool's reply from the resolver 192.168.1.1.
DnsLookup Reply(std::string status, std::vector<std::string> addresses = {}) {
  // Every reply names the same resolver and counts as answered; only the status text and the
  // address list vary between callers.
  DnsLookup l;
  l.server = "192.168.1.1";
  l.answered = true;
  // This must run before status is moved into the struct on the next line, or it would compare a
  // moved-from string. Only the exact text NXDOMAIN sets the flag, so SERVFAIL and NOERROR are
  // told apart by status alone.
  l.nxdomain = status == "NXDOMAIN";
  l.status = std::move(status);
  l.addresses = std::move(addresses);
  return l;
}

// The lookup tool said no server answered.
DnsLookup NoReply() {
  // Sets only server and no_reply. With a failed fetch lookup this gives resolver_unreachable;
  // with a working download the quiet table expects none.
  DnsLookup l;
  l.server = "192.168.1.1";
  l.no_reply = true;
  return l;
}

// A run where everything is healthy.
Evidence Clean() {
  // Every figure sits on the healthy side of each rule. Client, resolver and node share one
  // location, and every ping gets 5 of 5. The 12 ms connect equals the node ping's average, first
  // byte comes at 40 ms, latency goes from 12 ms idle to 30 ms loaded, the clock is 3 s off, and
  // the upload is ok. Changing a value here can make a case fire or go quiet for the wrong reason.
  Evidence e;
  e.url_host = "dl.example.com";
  // The TLS test shows this flag decides whether an untrusted certificate is blamed on something
  // between the machine and the service.
  e.url_host_is_service = true;
  e.lookup = Reply("NOERROR", {"203.0.113.10", "203.0.113.11"});
  const Location home{"Telecom", "China", "Zhejiang"};
  e.public_address = "198.51.100.20";
  e.client = home;
  e.resolver_address = "198.51.100.53";
  e.resolver = home;
  // The node is the first lookup answer and the ping target. The dns_mismatch evidence cites it as
  // the address the download used.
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
  // 4 << 20 is 4194304 bytes, printed as is in the clean evidence. 2 << 20 bytes per second prints
  // as 2048 KB/s, and 4 MiB at 2 MiB/s matches the 2000 ms transfer.
  d.body_bytes = 4 << 20;
  d.bytes_per_second = 2 << 20;
  d.latency_idle_ms = 12;
  d.latency_loaded_ms = 30;
  // A fixed instant on the hour, built with the C++20 calendar types. The clock evidence prints it
  // back, so the expected date strings depend on it.
  auto t = std::chrono::system_clock::time_point(std::chrono::sys_days(std::chrono::year(2026) / 12 / 15)) + 13h;
  // Entries read host, server date, local time. Here the local clock is 3 s ahead, far inside the
  // line the tests place between 4 and 6 minutes.
  e.clocks = {{"dl.example.com", t, t + 3s}};
  // Attempted and ok together produce the trailing "upload ok" in the clean evidence.
  e.upload.attempted = true;
  e.upload.ok = true;
  return e;
}

// The direct download got no response.
void NoResponse(Evidence& e, std::string error, FetchFailure failure = FetchFailure::kOther) {
  // Resets the whole Download, so the clean run's status, timings and body cannot reach the rules
  // for a failed fetch. The target string reappears in the connect_refused evidence after the
  // error.
  e.download = Download{};
  e.download.attempted = true;
  e.download.url = "https://dl.example.com/files/app.zip";
  e.download.target = "dl.example.com:443";
  e.download.error = std::move(error);
  // The kOther default serves the TLS cases, which set tls_failure separately; that field, not
  // failure, picks their code.
  e.download.failure = failure;
  // No connection was made, so there is no node address either.
  e.node_address.clear();
}

// The lookup tool's answer for the URL's host.
void Lookup(Evidence& e, std::string status, std::vector<std::string> addresses = {}) {
  // Replaces the whole lookup, server included. NOERROR with no addresses is the "no address"
  // answer that, together with a refused connect, yields dns_mismatch after connect_refused.
  e.lookup = Reply(std::move(status), std::move(addresses));
}

// A body of `bytes` at `bytes_per_second`.
void Body(Evidence& e, int64_t bytes, double bytes_per_second) {
  // transfer_ms is derived so the three fields agree. For example, 4 MiB at 50 KiB/s gives
  // 1000*4194304/51200 = 81920 ms, and 500000 bytes at 60 KiB/s gives about 8.1 s, which the quiet
  // table expects to pass.
  e.download.body_bytes = bytes;
  e.download.bytes_per_second = bytes_per_second;
  e.download.transfer_ms = 1000.0 * static_cast<double>(bytes) / bytes_per_second;
}

// A guest network's login page, as the common portals serve it with 200.
constexpr const char* kLoginPage =
    "<!DOCTYPE html><html><head><title>Guest Wi-Fi\n  Login</title></head><body>"
    "<form method=\"post\" action=\"http://portal.guest.example/auth\">"
    "<input type=\"text\" name=\"room\"><input type=\"password\" name=\"pw\">"
    "<input type=\"submit\" value=\"Go\"></form></body></html>";

// Turns the clean run into a plain-HTTP fetch that got an HTML body in place of the file, with no
// public address and an echo service that saw a page without its value. The quiet cases show each
// part counts. The same page over https stays none. So does an echo flag of false, or a body with
// neither a form nor a refresh to another host.
void PortalPage(Evidence& e, std::string body) {
  e.download.url = "http://dl.example.com/files/app.zip";
  e.download.content_type = "text/html";
  e.download.body_head = std::move(body);
  e.public_address.clear();
  e.echo_page_without_value = true;
}

// Keeps the findings' order, so comparing against a Codes list checks ranking as well as presence.
Codes CodesOf(const std::vector<Finding>& findings) {
  Codes codes;
  for (const Finding& f : findings) codes.push_back(f.code);
  return codes;
}

// One table row: the name is streamed on failure, change edits a fresh Clean() run, and want is
// the full code list in expected order.
struct RuleCase {
  const char* name;
  std::function<void(Evidence&)> change;
  Codes want;
};

// A clean run must give the single finding none, at severity kOk. Its evidence summarises the
// ping, fetch, node and upload figures.
TEST(Diagnose, CleanRunSaysNone) {
  auto findings = Diagnose(Clean());
  // ASSERT rather than EXPECT, so findings[0] below is never read from an empty vector.
  ASSERT_EQ(CodesOf(findings), Codes{"none"});
  EXPECT_EQ(findings[0].severity, Severity::kOk);
  EXPECT_EQ(findings[0].sentence, "No fault found");
  EXPECT_EQ(
      findings[0].evidence,
      "ping 5 sent, 5 received, 0% loss, avg 12 ms, status 200, connect 12 ms, first byte 40 ms, 4194304 bytes at "
      "2048 KB/s, node 203.0.113.10, upload ok");
}

// Each row must yield exactly its codes. A second code appears only where the change also trips
// another rule, and it follows the rank order.
TEST(Diagnose, EachRuleOnItsFault) {
  const RuleCase cases[] = {
      {"name does not resolve",
       [](Evidence& e) {
         // NXDOMAIN together with a fetch that could not resolve gives dns_failure. The same
         // NXDOMAIN with a working download gives dns_mismatch further down.
         Lookup(e, "NXDOMAIN");
         // reset() on the optional ping means "not measured", unlike a ping whose replies were all
         // lost.
         e.ping_url_host.reset();
         NoResponse(e, "Could not resolve host: dl.example.com", FetchFailure::kNameLookup);
       },
       {"dns_failure"}},
      {"only the fetch's lookup fails",
       [](Evidence& e) { NoResponse(e, "Could not resolve host: dl.example.com", FetchFailure::kNameLookup); },
       {"dns_failure"}},
      {"no download, the lookup says SERVFAIL",
       [](Evidence& e) {
         Lookup(e, "SERVFAIL");
         // A default Download has attempted unset, so the lookup's SERVFAIL alone has to decide.
         e.download = Download{};
       },
       {"dns_failure"}},
      {"the resolver times out the fetch's lookup",
       [](Evidence& e) {
         // A silent resolver plus a resolver timeout in the fetch gives resolver_unreachable
         // rather than dns_failure.
         e.lookup = NoReply();
         NoResponse(e, "Resolving timed out after 10000 milliseconds", FetchFailure::kResolverTimeout);
       },
       {"resolver_unreachable"}},
      {"the lookup tool gets no reply, the fetch cannot resolve",
       [](Evidence& e) {
         e.lookup = NoReply();
         NoResponse(e, "Could not resolve host: dl.example.com", FetchFailure::kNameLookup);
       },
       {"resolver_unreachable"}},
      {"the DNS server says no such name, the download worked",
       [](Evidence& e) { Lookup(e, "NXDOMAIN"); },
       {"dns_mismatch"}},
      {"the DNS server gives no address, the connection was refused",
       [](Evidence& e) {
         // NOERROR with an empty address list, while the connection was refused: connect_refused
         // ranks first and dns_mismatch follows.
         Lookup(e, "NOERROR");
         NoResponse(e, "Failed to connect to dl.example.com port 443", FetchFailure::kRefused);
       },
       {"connect_refused", "dns_mismatch"}},
      {"private answer", [](Evidence& e) { e.lookup->addresses = {"10.0.0.1"}; }, {"dns_private_answer"}},
      {"loopback answer",
       [](Evidence& e) {
         // A single loopback address among public answers is enough for dns_private_answer.
         e.lookup->addresses = {"203.0.113.10", "127.0.0.1"};
       },
       {"dns_private_answer"}},
      {"resolver abroad",
       [](Evidence& e) {
         // A resolver whose location differs from the client's on every field gives
         // resolver_off_network; an unknown location in the quiet table does not.
         e.resolver = {"Google", "United States", "California"};
       },
       {"resolver_off_network"}},
      {"resolver of another ISP", [](Evidence& e) { e.resolver.isp = "Unicom"; }, {"resolver_off_network"}},
      {"node of another ISP", [](Evidence& e) { e.node.isp = "Unicom"; }, {"far_node"}},
      {"node in another country", [](Evidence& e) { e.node.country = "Japan"; }, {"far_node"}},
      {"loss toward the node", [](Evidence& e) { e.ping_url_host = Ping("203.0.113.10", 20, 18, 12); }, {"path_loss"}},
      {"loss toward the origin", [](Evidence& e) { e.ping_origin = Ping("203.0.113.50", 5, 3, 30); }, {"path_loss"}},
      {"loss on the path and to the public host",
       [](Evidence& e) {
         // 3 of 5 is 40% loss. When the public host loses as much as the path, the loss is placed
         // near this machine as local_loss, not path_loss.
         e.ping_url_host = Ping("203.0.113.10", 5, 3, 12);
         e.ping_public = Ping("198.51.100.1", 5, 3, 8);
       },
       {"local_loss"}},
      {"loss to the public host, the path not measured",
       [](Evidence& e) {
         // With both path pings unmeasured, 60% loss to the public host alone still gives
         // local_loss.
         e.ping_url_host.reset();
         e.ping_origin.reset();
         e.ping_public = Ping("198.51.100.1", 5, 2, 8);
       },
       {"local_loss"}},
      {"loss to the public host only",
       [](Evidence& e) { e.ping_public = Ping("198.51.100.1", 5, 3, 8); },
       {"packet_loss"}},
      {"loss on the path, the public host not measured",
       [](Evidence& e) {
         // Without a public ping to compare against, loss on the path gives packet_loss instead of
         // path_loss.
         e.ping_url_host = Ping("203.0.113.10", 5, 3, 12);
         e.ping_public.reset();
       },
       {"packet_loss"}},
      {"nothing gets through: every ping lost, no connection, no echo",
       [](Evidence& e) {
         // Every ping is lost, there is no public address and no upload, and the connect timed
         // out. The expected codes are local_loss then connect_timeout. The quiet table's
         // identical pings with a working download give none.
         e.ping_url_host = Ping("203.0.113.10", 5, 0, 0);
         e.ping_origin = Ping("203.0.113.50", 5, 0, 0);
         e.ping_public = Ping("198.51.100.1", 5, 0, 0);
         e.public_address.clear();
         // A default Upload is not attempted, so no upload finding can join the expected pair.
         e.upload = Upload{};
         NoResponse(e, "Connection timed out after 10001 milliseconds", FetchFailure::kConnectTimeout);
       },
       {"local_loss", "connect_timeout"}},
      {"slow connect", [](Evidence& e) { e.download.connect_ms = 900; }, {"connect_slow"}},
      {"connection refused",
       [](Evidence& e) {
         NoResponse(e, "Failed to connect to dl.example.com port 443: Connection refused", FetchFailure::kRefused);
       },
       {"connect_refused"}},
      {"connection attempts unanswered",
       [](Evidence& e) {
         NoResponse(e, "Connection timed out after 10001 milliseconds", FetchFailure::kConnectTimeout);
       },
       {"connect_timeout"}},
      {"connected, no response",
       [](Evidence& e) { NoResponse(e, "timeout awaiting response headers", FetchFailure::kNoResponse); },
       {"no_response"}},
      {"redirect loop",
       [](Evidence& e) {
         NoResponse(e, "Maximum (10) redirects followed", FetchFailure::kRedirectLoop);
         // The third redirect repeats the first, forming the loop that kRedirectLoop reports.
         e.download.redirects = {"https://dl.example.com/a", "https://dl.example.com/b", "https://dl.example.com/a"};
       },
       {"http_redirect_loop"}},
      {"unreachable",
       [](Evidence& e) { NoResponse(e, "Failed to connect: No route to host", FetchFailure::kConnect); },
       {"connect_failed"}},
      {"body broke off",
       [](Evidence& e) {
         // 1001756 of 4194304 bytes arrived before the break. The error text gives the remaining
         // 3192548, and the two add up to 4194304.
         e.download.content_length = 4 << 20;
         e.download.body_bytes = 1001756;
         e.download.body_broken = true;
         e.download.body_error = "transfer closed with 3192548 bytes remaining to read";
       },
       {"transfer_broken"}},
      {"untrusted certificate",
       [](Evidence& e) {
         // Left at the default kOther failure; the kUntrusted certificate failure is what yields
         // tls_untrusted.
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
         // A redirect to another host that ends in HTML gives captive_portal. A redirect within
         // the host, or one elsewhere that still serves the file, stays quiet.
         e.download.redirects = {"http://portal.example.net/login?from=dl"};
         e.download.content_type = "text/html; charset=utf-8";
       },
       {"captive_portal"}},
      {"portal that answers 200 with its login page",
       [](Evidence& e) { PortalPage(e, kLoginPage); },
       {"captive_portal"}},
      {"portal page that refreshes to another host",
       [](Evidence& e) {
         // A page with no form whose meta refresh sends the browser to another host also counts as
         // a portal.
         PortalPage(e, "<html><head><meta http-equiv='refresh' content='0; url=http://login.example.net/'></head>");
       },
       {"captive_portal"}},
      {"slow first byte", [](Evidence& e) { e.download.first_byte_ms = 2500; }, {"slow_first_byte"}},
      {"clock behind", [](Evidence& e) { e.clocks[0].local_time = e.clocks[0].server_date - 10min; }, {"clock_skew"}},
      {"clock ahead", [](Evidence& e) { e.clocks[0].local_time = e.clocks[0].server_date + 6min; }, {"clock_skew"}},
      {"slow body", [](Evidence& e) { Body(e, 4 << 20, 50 * 1024); }, {"low_throughput"}},
      {"slow small body over ten seconds", [](Evidence& e) { Body(e, 600000, 3 * 1024); }, {"low_throughput"}},
      {"slow body cut short by the time limit",
       [](Evidence& e) {
         // 3 MiB at 59 KiB/s takes about 52 s. A time-limit cut adds incomplete after
         // low_throughput rather than hiding it.
         Body(e, 3 << 20, 59 * 1024);
         e.cut_short = "time limit";
       },
       {"low_throughput", "incomplete"}},
      {"queue under load",
       [](Evidence& e) {
         // 350 ms loaded is 17.5 times the 20 ms idle latency and over 100 ms, so it passes both
         // lines that the quiet cases probe.
         e.download.latency_idle_ms = 20;
         e.download.latency_loaded_ms = 350;
       },
       {"bufferbloat"}},
      {"proxy only",
       [](Evidence& e) {
         NoResponse(e, "Connection timed out after 10001 milliseconds", FetchFailure::kConnectTimeout);
         // The proxied fetch got status 200 with no error while the direct fetch timed out.
         // proxy_required ranks ahead of connect_timeout.
         e.proxy_set = true;
         e.proxy = "http://192.168.1.5:3128";
         e.proxy_fetch = {true, 200, ""};
       },
       {"proxy_required", "connect_timeout"}},
      {"proxy only, and no ping gets out",
       [](Evidence& e) {
         NoResponse(e, "Connection timed out after 10001 milliseconds", FetchFailure::kConnectTimeout);
         // Every ping is lost here too, yet no local_loss is expected. The working proxy accounts
         // for the silence, unlike the row without a proxy.
         e.ping_url_host = Ping("203.0.113.10", 5, 0, 0);
         e.ping_origin = Ping("203.0.113.50", 5, 0, 0);
         e.ping_public = Ping("198.51.100.1", 5, 0, 0);
         e.public_address.clear();
         e.upload = Upload{};
         e.proxy_set = true;
         e.proxy = "http://192.168.1.5:3128";
         e.proxy_fetch = {true, 200, ""};
       },
       {"proxy_required", "connect_timeout"}},
      {"upload token refused",
       [](Evidence& e) {
         // A 401 status on the upload picks upload_credentials over the generic upload_failed.
         e.upload.ok = false;
         e.upload.status = 401;
         e.upload.error = "bad token";
       },
       {"upload_credentials"}},
      {"upload data altered",
       [](Evidence& e) {
         e.upload.ok = false;
         // A checksum mismatch picks upload_corruption over the generic failure.
         e.upload.crc_mismatches = 1;
         e.upload.error = "unmatched checksum";
       },
       {"upload_corruption"}},
      {"upload retried", [](Evidence& e) { e.upload.retries = 2; }, {"upload_unstable"}},
      {"upload restarted after 701", [](Evidence& e) { e.upload.restarts_701 = 1; }, {"upload_unstable"}},
      {"upload failed otherwise",
       [](Evidence& e) {
         // No status and no mismatches, only an error: the generic upload_failed.
         e.upload.ok = false;
         e.upload.error = "connection reset by peer";
       },
       {"upload_failed"}},
      {"time limit", [](Evidence& e) { e.cut_short = "time limit"; }, {"incomplete"}},
  };
  // Each row starts from its own Clean() copy, so no change leaks into the next case.
  for (const auto& c : cases) {
    Evidence e = Clean();
    c.change(e);
    EXPECT_EQ(CodesOf(Diagnose(e)), c.want) << c.name;
  }
}

// The fetches of each family, both healthy: connects of 12 and 14 ms, 4 MiB
// each at 2 MiB/s; the general download went over IPv4.
void BothFamilies(Evidence& e) {
  // Both fetches share the same healthy figures, and only the connect times differ afterwards.
  // That makes them the reference point each family case departs from.
  for (FamilyFetch* f : {&e.over_ipv4, &e.over_ipv6}) {
    f->attempted = true;
    f->responded = true;
    f->wire_bytes = 4 << 20;
    f->bytes_per_second = 2 << 20;
  }
  e.over_ipv4.connect_ms = 12;
  e.over_ipv6.connect_ms = 14;
  // Names the family the general download used. The rules compare its connect against the
  // families' fetches to measure the time lost.
  e.download_family = "ipv4";
}

// Replaces the whole FamilyFetch, so responded, bytes and speed left by BothFamilies cannot make a
// failed family look healthy.
void FamilyFails(FamilyFetch& f, FetchFailure failure = FetchFailure::kConnectTimeout) {
  f = FamilyFetch{};
  f.attempted = true;
  f.error = "Connection timed out after 10000 milliseconds";
  f.failure = failure;
}

// Besides the codes, each row checks the first finding's severity. The default is kWarning, and
// rows that escalate say kFault.
TEST(Diagnose, FamilyRules) {
  // first defaults to kWarning because most family findings are warnings; only rows whose download
  // actually lost time or failed override it.
  struct Case {
    const char* name;
    std::function<void(Evidence&)> change;
    Codes want;
    Severity first = Severity::kWarning;
  } cases[] = {
      {"both families work alike", [](Evidence&) {}, {"none"}, Severity::kOk},
      {"IPv6 gets no response, the download went over IPv4 at once",
       [](Evidence& e) { FamilyFails(e.over_ipv6); },
       {"ipv6_broken"}},
      {"IPv6 refused", [](Evidence& e) { FamilyFails(e.over_ipv6, FetchFailure::kRefused); }, {"ipv6_broken"}},
      {"the download lost 150 ms on IPv6 before IPv4",
       [](Evidence& e) {
         // The download connected in 162 ms against 12 ms over IPv4, so 150 ms were lost waiting
         // on IPv6. That escalates ipv6_broken to kFault; at 161 ms, with 149 ms lost, it stays a
         // warning.
         FamilyFails(e.over_ipv6);
         e.download.connect_ms = 162;
       },
       {"ipv6_broken"},
       Severity::kFault},
      {"149 ms lost is within the line",
       [](Evidence& e) {
         FamilyFails(e.over_ipv6);
         e.download.connect_ms = 161;
       },
       {"ipv6_broken"}},
      {"the download failed, IPv4 works: the family fault, not the download's kind",
       [](Evidence& e) {
         // The download failed and its family is unknown, but IPv4 works. connect_timeout leads,
         // ipv6_broken is still reported, and the first finding is a fault.
         NoResponse(e, "Connection timed out after 10000 milliseconds", FetchFailure::kConnectTimeout);
         e.download_family.clear();
         FamilyFails(e.over_ipv6);
       },
       {"connect_timeout", "ipv6_broken"},
       Severity::kFault},
      {"IPv4 fails, the download went over IPv6 after the wait",
       [](Evidence& e) {
         // Over IPv6 the download took 220 ms against the IPv6 fetch's 14 ms, so time was lost on
         // IPv4 first. The result is a fault plus connect_slow. With 15 ms, barely above 14, it
         // stays a lone warning.
         FamilyFails(e.over_ipv4);
         e.download_family = "ipv6";
         e.download.connect_ms = 220;
       },
       {"ipv4_broken", "connect_slow"},
       Severity::kFault},
      {"IPv4 fails, the download's connect went over IPv6 at once",
       [](Evidence& e) {
         FamilyFails(e.over_ipv4);
         e.download_family = "ipv6";
         e.download.connect_ms = 15;
       },
       {"ipv4_broken"}},
      {"both fail: the download's own failure says it",
       [](Evidence& e) {
         // When both families fail alike, no family finding is expected; the download's own
         // connect_refused tells the story.
         NoResponse(e, "Connection refused", FetchFailure::kRefused);
         FamilyFails(e.over_ipv4, FetchFailure::kRefused);
         FamilyFails(e.over_ipv6, FetchFailure::kRefused);
       },
       {"connect_refused"},
       Severity::kFault},
      {"IPv6 connects 3 times and 50 ms slower", [](Evidence& e) { e.over_ipv6.connect_ms = 62; }, {"family_slow"}},
      {"IPv4 connects slower", [](Evidence& e) { e.over_ipv4.connect_ms = 90; }, {"family_slow"}},
      {"3 times but under 50 ms slower", [](Evidence& e) { e.over_ipv6.connect_ms = 60; }, {"none"}, Severity::kOk},
      {"50 ms but under 3 times slower",
       [](Evidence& e) {
         // 110 ms is 70 ms slower than 40 ms but only 2.75 times as long. Both the ratio of 3 and
         // the gap of 50 ms must be met, as the 62 ms (over 5 times, 50 ms) and 60 ms (5 times, 48
         // ms) rows show.
         e.over_ipv4.connect_ms = 40;
         e.over_ipv6.connect_ms = 110;
       },
       {"none"},
       Severity::kOk},
      {"IPv6 at half the speed", [](Evidence& e) { e.over_ipv6.bytes_per_second = 1 << 20; }, {"family_slow"}},
      {"IPv6 a little over half the speed",
       [](Evidence& e) { e.over_ipv6.bytes_per_second = (1 << 20) + 1024; },
       {"none"},
       Severity::kOk},
      {"half the speed over less than 1 MiB",
       [](Evidence& e) {
         // Exactly half the speed would give family_slow, but the wire bytes sit one byte under 1
         // MiB, too little to judge.
         e.over_ipv6.bytes_per_second = 1 << 20;
         e.over_ipv6.wire_bytes = (1 << 20) - 1;
       },
       {"none"},
       Severity::kOk},
      {"one family only: no fetch per family",
       [](Evidence& e) { e.over_ipv6 = FamilyFetch{}; },
       {"none"},
       Severity::kOk},
  };
  for (const Case& c : cases) {
    Evidence e = Clean();
    BothFamilies(e);
    c.change(e);
    // front() is valid because every row expects at least one finding; a quiet run reports none.
    const auto findings = Diagnose(e);
    EXPECT_EQ(CodesOf(findings), c.want) << c.name;
    EXPECT_EQ(findings.front().severity, c.first) << c.name;
  }
}

// The family sentences name the host. The evidence gives the failing or slower family first, then
// the other family's connect and transfer figures.
TEST(Diagnose, FamilySentencesNameTheHostAndTheFigures) {
  Evidence e = Clean();
  BothFamilies(e);
  FamilyFails(e.over_ipv6);
  Finding f = Diagnose(e).front();
  EXPECT_EQ(f.sentence,
            "This machine has IPv6 addresses for dl.example.com, but IPv6 connections to it fail: programs that try "
            "IPv6 first wait or fail.");
  EXPECT_EQ(f.evidence,
            "IPv6: Connection timed out after 10000 milliseconds; IPv4: connect 12 ms, 4194304 bytes at 2048 KB/s");

  // Reassigning Clean() resets the whole run before the next scenario, and BothFamilies must be
  // applied again.
  e = Clean();
  BothFamilies(e);
  FamilyFails(e.over_ipv4);
  EXPECT_EQ(Diagnose(e).front().sentence,
            "This machine has IPv4 addresses for dl.example.com, but IPv4 connections to it fail: programs that try "
            "IPv4 first wait or fail.");

  e = Clean();
  BothFamilies(e);
  // 80 ms against 12 ms is 6.7 times and 68 ms slower, so family_slow comes first with both
  // families' figures.
  e.over_ipv6.connect_ms = 80;
  f = Diagnose(e).front();
  EXPECT_EQ(f.sentence,
            "IPv6 to dl.example.com is much slower than IPv4: programs that prefer IPv6 get the slower path.");
  EXPECT_EQ(f.evidence,
            "IPv6: connect 80 ms, 4194304 bytes at 2048 KB/s; IPv4: connect 12 ms, 4194304 bytes at 2048 KB/s");
}

// Each row sits just on the quiet side of a rule, or is a situation that looks like a fault but is
// not; all of them must give none.
TEST(Diagnose, QuietNearTheLines) {
  const RuleCase cases[] = {
      {"private answer the run aimed at",
       [](Evidence& e) {
         // The private answer is one of the machine's own addresses, so the run aimed at it.
         e.lookup->addresses = {"10.0.0.1"};
         e.own_addresses = {"10.0.0.1"};
       },
       {"none"}},
      {"localhost is loopback by definition",
       [](Evidence& e) {
         // Loopback answers for localhost are expected, so dns_private_answer stays quiet.
         e.url_host = "localhost";
         e.lookup->addresses = {"127.0.0.1", "::1"};
       },
       {"none"}},
      // The DNS server need not know localhost: the system answers it.
      {"the DNS server says no such name localhost",
       [](Evidence& e) {
         // Like the next row, this shows the DNS server's NXDOMAIN for localhost or a name under
         // it is no mismatch.
         e.url_host = "localhost";
         Lookup(e, "NXDOMAIN");
       },
       {"none"}},
      {"a name under localhost the DNS server does not know",
       [](Evidence& e) {
         e.url_host = "files.localhost";
         Lookup(e, "NXDOMAIN");
       },
       {"none"}},
      {"lookup output not understood", [](Evidence& e) { e.lookup.reset(); }, {"none"}},
      {"the lookup tool gets no reply, the download worked", [](Evidence& e) { e.lookup = NoReply(); }, {"none"}},
      {"URL names an address",
       [](Evidence& e) {
         // When the URL names an address, the lookup has nothing to say about the download.
         e.url_host = "192.168.1.20";
         Lookup(e, "NXDOMAIN");
       },
       {"none"}},
      {"node one province away on the client's provider", [](Evidence& e) { e.node.region = "Beijing"; }, {"none"}},
      {"private node placed elsewhere",
       [](Evidence& e) {
         // A private node address stays quiet even with a location unlike the client's. The
         // resolver row below does the same.
         e.node_address = "10.20.30.40";
         e.node = {"局域网", "局域网", ""};
       },
       {"none"}},
      {"private resolver placed elsewhere",
       [](Evidence& e) {
         e.resolver_address = "192.168.1.1";
         e.resolver = {"局域网", "局域网", ""};
       },
       {"none"}},
      {"one ping of five lost", [](Evidence& e) { e.ping_origin = Ping("203.0.113.50", 5, 4, 30); }, {"none"}},
      {"the gateway drops every ping",
       [](Evidence& e) {
         // Every ping is lost, yet the download worked, so nothing is reported. The unanswered
         // pings alone are not taken as loss.
         e.ping_url_host = Ping("203.0.113.10", 5, 0, 0);
         e.ping_origin = Ping("203.0.113.50", 5, 0, 0);
         e.ping_public = Ping("198.51.100.1", 5, 0, 0);
       },
       {"none"}},
      {"the origin filters ping", [](Evidence& e) { e.ping_origin = Ping("203.0.113.50", 5, 0, 0); }, {"none"}},
      {"ping output not understood",
       [](Evidence& e) {
         // With the node and public pings unmeasured, the same 900 ms connect that gives
         // connect_slow in the rule table stays quiet.
         e.ping_url_host.reset();
         e.ping_public.reset();
         e.download.connect_ms = 900;
       },
       {"none"}},
      {"location unknown", [](Evidence& e) { e.resolver = Location{}; }, {"none"}},
      {"same ISP written differently", [](Evidence& e) { e.node.isp = "TELECOM"; }, {"none"}},
      {"loss under 5%", [](Evidence& e) { e.ping_url_host = Ping("203.0.113.10", 100, 96, 12); }, {"none"}},
      // The node answers no ping but serves the download: ICMP is filtered.
      {"ping filtered", [](Evidence& e) { e.ping_url_host = Ping("203.0.113.10", 5, 0, 0); }, {"none"}},
      {"connect slow but short", [](Evidence& e) { e.download.connect_ms = 150; }, {"none"}},
      {"connect long but so is the ping",
       [](Evidence& e) {
         // The 320 ms connect is close to the 280 ms ping average, so a long path, not a slow
         // connect, explains it.
         e.download.connect_ms = 320;
         e.ping_url_host = Ping("203.0.113.10", 5, 5, 280);
       },
       {"none"}},
      {"redirect within the host",
       [](Evidence& e) {
         // A redirect that stays on the same host does not count as a portal, even when it ends in
         // HTML.
         e.download.redirects = {"https://dl.example.com/files/v2/app.zip"};
         e.download.content_type = "text/html";
       },
       {"none"}},
      {"redirect elsewhere to the file",
       [](Evidence& e) { e.download.redirects = {"https://cdn.example.net/app.zip"}; },
       {"none"}},
      {"URL names a page",
       [](Evidence& e) {
         // The URL itself names an HTML page, so an HTML answer after an off-host redirect is what
         // was asked for.
         e.download.url = "https://dl.example.com/index.html";
         e.download.redirects = {"https://www.example.net/"};
         e.download.content_type = "text/html";
       },
       {"none"}},
      {"first byte at one second", [](Evidence& e) { e.download.first_byte_ms = 1000; }, {"none"}},
      {"clock 4 minutes off", [](Evidence& e) { e.clocks[0].local_time = e.clocks[0].server_date + 4min; }, {"none"}},
      {"slow but small and short body", [](Evidence& e) { Body(e, 500000, 60 * 1024); }, {"none"}},
      {"loaded latency under 100 ms",
       [](Evidence& e) {
         // 90 ms loaded is 18 times idle but under 100 ms; the next row's 250 ms is over 100 ms
         // but only 2.5 times 100.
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
         // The proxied fetch failed as well, with no status, so proxy_required is withheld and
         // only connect_timeout remains.
         NoResponse(e, "Connection timed out after 10001 milliseconds", FetchFailure::kConnectTimeout);
         e.proxy_set = true;
         e.proxy_fetch = {true, std::nullopt, "Failed to connect to proxy"};
       },
       {"connect_timeout"}},
      {"an HTML page in the file's place, the echo service fine",
       [](Evidence& e) {
         // The echo service saw its value, so the HTML page is not taken for a portal.
         PortalPage(e, kLoginPage);
         e.echo_page_without_value = false;
       },
       {"none"}},
      {"a login page over https",
       [](Evidence& e) {
         // Over https the same login page is not reported as a portal.
         PortalPage(e, kLoginPage);
         e.download.url = "https://dl.example.com/files/app.zip";
       },
       {"none"}},
      {"an HTML page without a form",
       [](Evidence& e) { PortalPage(e, "<html><title>Index</title>files</html>"); },
       {"none"}},
  };
  for (const auto& c : cases) {
    Evidence e = Clean();
    c.change(e);
    EXPECT_EQ(CodesOf(Diagnose(e)), c.want) << c.name;
  }
}

// Faults come before warnings, and each group keeps the rule table's order, not the order in which
// the faults were set up below.
TEST(Diagnose, RanksFaultsBeforeWarningsInTableOrder) {
  Evidence e = Clean();
  e.download.latency_idle_ms = 20;
  e.download.latency_loaded_ms = 400;  // bufferbloat, warning
  e.node.isp = "Unicom";               // far_node, warning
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
  // The 600 ms makes the local clock read one second short of a whole minute. The evidence
  // truncates to 13:19:59, while the sentence still says 20 minutes.
  e.clocks[0].local_time = e.clocks[0].server_date + 20min - 600ms;  // the Date header has no fraction
  e.download.status = 403;
  e.download.referer = "https://shop.example.org/";
  auto findings = Diagnose(e);
  // ASSERT so the indexed findings below exist before their text is read.
  ASSERT_EQ(CodesOf(findings), (Codes{"http_forbidden", "clock_skew", "resolver_off_network"}));
  EXPECT_EQ(findings[0].evidence, "status 403, Referer https://shop.example.org/");
  EXPECT_EQ(findings[1].sentence,
            "This machine's clock is 20 minutes off the server's: signed links and upload tokens get refused.");
  EXPECT_EQ(findings[1].evidence,
            "Date from dl.example.com: 2026-12-15 13:00:00 UTC, local clock 2026-12-15 13:19:59 UTC");
  // Addresses alone: the report's annotation adds their places, once.
  EXPECT_EQ(findings[2].evidence, "client 198.51.100.20; resolver 198.51.100.53");

  // An IPv6 address stands in brackets, so that a location annotated after
  // it cannot run into the text that follows.
  Evidence v6 = Clean();
  // With the node on another provider, far_node leads. Its evidence prints the IPv6 node in
  // brackets, then the client.
  v6.node_address = "2001:db8::7";
  v6.node.isp = "Unicom";
  EXPECT_EQ(Diagnose(v6)[0].evidence, "node [2001:db8::7]; client 198.51.100.20");

  // Another issuer under the service's own name is someone in between.
  Evidence tls = Clean();
  // A self-signed certificate in the chain under the service's own name produces the sentence
  // about something in between. Clearing url_host_is_service gives the plain untrusted-issuer
  // sentence.
  NoResponse(tls, "SSL certificate problem: self-signed certificate in certificate chain");
  tls.download.tls_failure = TlsFailure::kUntrusted;
  tls.download.tls_detail = "self-signed certificate in certificate chain";
  EXPECT_NE(Diagnose(tls)[0].sentence.find("something between you and the service"), std::string::npos);
  tls.url_host_is_service = false;
  EXPECT_EQ(Diagnose(tls)[0].sentence, "The server's certificate comes from an issuer this machine does not trust.");
}

TEST(Diagnose, EvidenceOfTheNewFindings) {
  // Returns the top finding after applying the change to a fresh clean run.
  auto first = [](const std::function<void(Evidence&)>& change) {
    Evidence e = Clean();
    change(e);
    return Diagnose(e).front();
  };
  Finding f = first([](Evidence& e) {
    // The resolver denies the name while the download connected to the node, a warning whose
    // evidence cites both sides.
    e.url_host = "dl.example.com";
    Lookup(e, "NXDOMAIN");
  });
  EXPECT_EQ(f.code, "dns_mismatch");
  EXPECT_EQ(f.severity, Severity::kWarning);
  EXPECT_EQ(f.sentence,
            "The DNS server says dl.example.com does not exist, but this machine resolved it (hosts file, VPN or "
            "another resolver).");
  EXPECT_EQ(f.evidence, "lookup: NXDOMAIN from 192.168.1.1; download used 203.0.113.10");

  f = first([](Evidence& e) {
    e.lookup = NoReply();
    NoResponse(e, "Resolving timed out after 10000 milliseconds", FetchFailure::kResolverTimeout);
  });
  EXPECT_EQ(f.sentence, "Your DNS resolver did not answer for dl.example.com");
  EXPECT_EQ(f.evidence,
            "lookup: no reply from server 192.168.1.1; download: Resolving timed out after 10000 milliseconds");

  f = first([](Evidence& e) {
    NoResponse(e, "Failed to connect to dl.example.com port 443: Connection refused", FetchFailure::kRefused);
  });
  // The refused-connect evidence is the fetch error followed by its host:port target.
  EXPECT_EQ(f.evidence, "Failed to connect to dl.example.com port 443: Connection refused; dl.example.com:443");

  f = first([](Evidence& e) {
    NoResponse(e, "Maximum (10) redirects followed", FetchFailure::kRedirectLoop);
    // Relative Locations work too. /b is the first one repeated, and the count covers all four
    // redirects.
    e.download.redirects = {"/a", "/b", "/c", "/b"};
  });
  EXPECT_EQ(f.evidence, "first Location /a; repeats /b; 4 redirects; Maximum (10) redirects followed");

  f = first([](Evidence& e) {
    e.download.content_length = 4194304;
    e.download.body_bytes = 1001756;
    e.download.body_broken = true;
    e.download.body_error = "Recv failure: Connection reset by peer";
  });
  // The broken-body evidence gives arrived of expected bytes, the receive error, then the node
  // address.
  EXPECT_EQ(f.evidence, "1001756 of 4194304 bytes arrived; Recv failure: Connection reset by peer; 203.0.113.10");

  f = first([](Evidence& e) { PortalPage(e, kLoginPage); });
  // The title's newline becomes a space next to its two spaces, hence three spaces. The host comes
  // from the form's action.
  EXPECT_EQ(
      f.evidence,
      "status 200, text/html, page \"Guest Wi-Fi   Login\", leads to portal.guest.example; the echo service got a "
      "page without its value");

  // The server's clock is off while the others agree with this machine.
  f = first([](Evidence& e) {
    // Keeps the unchanged reading, so the two added hosts agree with this machine while the
    // download host alone drifts 20 minutes.
    const ClockReading right = e.clocks[0];
    e.clocks[0].server_date += 20min;
    e.clocks.push_back({"echo.example", right.server_date, right.local_time});
    e.clocks.push_back({"location.example", right.server_date, right.local_time});
  });
  EXPECT_EQ(f.code, "clock_skew");
  EXPECT_EQ(f.sentence,
            "The clock of dl.example.com is 20 minutes off, while other servers agree with this machine: links and "
            "tokens it checks may be refused.");
  EXPECT_NE(f.evidence.find("agree with this machine: echo.example, location.example"), std::string::npos);

  // They all disagree with this machine alike: this machine's clock.
  f = first([](Evidence& e) {
    // The echo host is 20 minutes and 1 s off as well. Readings that differ by a second still
    // count as alike, so this machine's clock is blamed.
    e.clocks[0].server_date += 20min;
    e.clocks.push_back({"echo.example", e.clocks[0].server_date + 1s, e.clocks[0].local_time});
  });
  EXPECT_EQ(f.sentence,
            "This machine's clock is 20 minutes off the server's: signed links and upload tokens get refused.");
}

// A finding that another explains stands right after its cause and names
// it; a chain nests; the findings on their own keep their rank.
TEST(Diagnose, ConsequencesFollowTheirCause) {
  // Loss toward the node explains the slow connect, low throughput and bufferbloat, which follow
  // it with because path_loss. far_node, unrelated, keeps its own rank at the end.
  Evidence loss = Clean();
  loss.ping_url_host = Ping("203.0.113.10", 5, 2, 40);
  // 1100 ms against a 40 ms ping average, well past the 900 ms that fired connect_slow against 12
  // ms.
  loss.download.connect_ms = 1100;
  Body(loss, 4 << 20, 40 * 1024);
  loss.download.latency_loaded_ms = 400;
  loss.node.isp = "Unicom";  // a warning on its own
  auto findings = Diagnose(loss);
  EXPECT_EQ(CodesOf(findings), (Codes{"path_loss", "connect_slow", "low_throughput", "bufferbloat", "far_node"}));
  EXPECT_EQ(findings[0].because, "");
  EXPECT_EQ(findings[1].because, "path_loss");
  EXPECT_EQ(findings[3].because, "path_loss");
  EXPECT_EQ(findings[4].because, "");

  // The portal hijacks DNS to serve its page: the portal first, the private
  // answer its means.
  Evidence portal = Clean();
  // The private answer is how the portal serves its page, so captive_portal leads and
  // dns_private_answer names it as its cause.
  portal.lookup->addresses = {"10.1.0.1"};
  PortalPage(portal, kLoginPage);
  findings = Diagnose(portal);
  EXPECT_EQ(CodesOf(findings), (Codes{"captive_portal", "dns_private_answer"}));
  EXPECT_EQ(findings[1].because, "captive_portal");

  Evidence chain = Clean();
  // The private answer explains the certificate name mismatch. packet_loss, unrelated, follows on
  // its own.
  chain.lookup->addresses = {"10.1.0.1"};
  NoResponse(chain, "SSL: no alternative certificate subject name matches", FetchFailure::kTls);
  chain.download.tls_failure = TlsFailure::kNameMismatch;
  chain.ping_public = Ping("198.51.100.1", 5, 2, 8);  // packet_loss, on its own
  findings = Diagnose(chain);
  EXPECT_EQ(CodesOf(findings), (Codes{"dns_private_answer", "tls_name_mismatch", "packet_loss"}));
  EXPECT_EQ(findings[1].because, "dns_private_answer");
}

// Text from the server reaches the evidence with control characters written as backslash-x hex.
TEST(Diagnose, ServerTextIsMadeSafe) {
  Evidence e = Clean();
  e.download.redirects = {"http://portal.example.net/login"};
  // ESC, CR and LF must not survive, so the forged "[none]" cannot start a line of its own in the
  // report.
  e.download.content_type = "text/html\x1b[2J\r\n[none] forged";
  auto findings = Diagnose(e);
  ASSERT_EQ(CodesOf(findings), Codes{"captive_portal"});
  EXPECT_EQ(findings[0].evidence.find('\x1b'), std::string::npos);
  EXPECT_EQ(findings[0].evidence.find('\n'), std::string::npos);
  EXPECT_NE(findings[0].evidence.find("text/html\\x1b[2J\\x0d\\x0a[none] forged"), std::string::npos);
}

}  // namespace
}  // namespace diagnosis
