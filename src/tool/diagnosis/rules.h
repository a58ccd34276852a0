// The rules that turn a run's evidence into its verdict.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

#include "diagnosis/evidence.h"
#include "diagnosis/finding.h"

namespace diagnosis {

// Where the rules draw their lines.
inline constexpr double kLossPercent = 5;         // ping loss at or above this is loss
inline constexpr double kHighRttMs = 300;         // an average ping at or above this is slow
inline constexpr double kConnectSlowMs = 200;     // a connect over this ...
inline constexpr double kConnectSlowFactor = 3;   // ... and this many times the ping is slow
inline constexpr double kSlowFirstByteMs = 1000;  // the server's wait for the first byte
inline constexpr auto kClockSkewLimit = std::chrono::minutes(5);
inline constexpr int64_t kThroughputMinBytes = 1024 * 1024;  // judge speed over at least this body ...
inline constexpr double kThroughputMinMs = 10000;            // ... or this long a transfer
inline constexpr double kLowThroughputBytesPerSecond = 100 * 1024;
inline constexpr double kBufferbloatMs = 100;    // loaded latency over this ...
inline constexpr double kBufferbloatFactor = 3;  // ... and this many times the idle one
// A general download that connected over the working family this much
// later than that family's own fetch lost the time trying the broken one.
inline constexpr double kFamilyFallbackMs = 150;
inline constexpr double kFamilySlowConnectFactor = 3;        // a connect this many times ...
inline constexpr double kFamilySlowConnectMs = 50;           // ... and this much slower than the other family's
inline constexpr int64_t kFamilySlowMinBytes = 1024 * 1024;  // judge speed over at least this on each
inline constexpr double kFamilySlowSpeedFactor = 2;          // at most half the other family's speed

// A finding that another one explains: `effects` follow from `cause` (the
// loss makes the connect slow). Such a finding keeps its line but stands
// right after its cause, and names it.
struct Consequence {
  std::string_view cause;
  std::vector<std::string_view> effects;
};

// The pairs, in the order a cause is looked for: any loss explains slow
// connects, low throughput, a full queue and a broken body; a captive
// portal explains a private DNS answer and HTTP errors; a private answer
// explains a wrong certificate and a far node; a network that needs its
// proxy explains why the direct connection failed; a broken address family
// explains a slow connect (the time lost trying it first).
const std::vector<Consequence>& Consequences();

// Judges the evidence. Every rule that holds yields one finding. Each rule
// stands only on evidence a real network gives: a command whose output was
// not understood measured nothing, and the rules that need it stay silent.
// The rules in their table order: dns_failure or resolver_unreachable,
// dns_mismatch, dns_private_answer, resolver_off_network, far_node,
// local_loss/path_loss/packet_loss, connect_slow, tls_* or connect_refused,
// connect_timeout, no_response, http_redirect_loop, connect_failed,
// ipv6_broken, ipv4_broken, family_slow, transfer_broken, http_*, captive_portal, slow_first_byte, clock_skew,
// low_throughput, bufferbloat, proxy_required, upload_credentials,
// upload_corruption, upload_unstable, upload_failed, incomplete.
// connect_failed is said only for a failure before any response that no
// finding above names; upload_failed only when no finding above explains
// the failure (credentials, corruption or clock skew). The list: the
// findings that stand on their own, faults before warnings, each in table
// order and each followed by the findings that follow from it
// (Consequences(), their `because` set). When nothing is found in a whole
// run, the one ok finding "none", "No fault found", with the key figures; a
// run cut short says "incomplete" instead. Pure: the same evidence gives the
// same list. Text from servers in the evidence is made safe to print.
std::vector<Finding> Diagnose(const Evidence& e);

}  // namespace diagnosis
