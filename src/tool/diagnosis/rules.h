// The rules that turn a run's evidence into its verdict.
#pragma once

#include <chrono>
#include <cstdint>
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
inline constexpr int64_t kThroughputMinBytes = 1024 * 1024;  // judge speed over at least this body
inline constexpr double kLowThroughputBytesPerSecond = 100 * 1024;
inline constexpr double kBufferbloatMs = 100;    // loaded latency over this ...
inline constexpr double kBufferbloatFactor = 3;  // ... and this many times the idle one

// Judges the evidence. Every rule that holds yields one finding; the list is
// ranked faults first, then warnings, each group in the order of the rule
// table (dns_failure, dns_private_answer, resolver_off_network, far_node,
// local_loss/path_loss, connect_slow, tls_* or connect_failed, http_*,
// captive_portal, slow_first_byte, clock_skew, low_throughput, bufferbloat,
// proxy_required, upload_credentials, upload_corruption, upload_unstable,
// upload_failed, incomplete). connect_failed and upload_failed are said only
// when no finding above explains the failure (for the upload: credentials,
// corruption or clock skew). When no fault and no warning holds (a cut-short
// run's "incomplete" aside), the list ends with the one ok finding "none",
// "No fault found", with the key figures. Pure: the same evidence gives the
// same list. Text from servers in the evidence is made safe to print.
std::vector<Finding> Diagnose(const Evidence& e);

}  // namespace diagnosis
