// The text report: a rendering of the record, line for line the text a
// support engineer has always read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/record.h"

namespace report {

// The text of `r` as the run has got so far: every finding, the one in
// flight with what was known, and the closing line of an early end. LF line
// ends; finishing turns them into CR LF for a Windows run.
std::string RenderText(const record::Record& r);

// The banner of a section: "\n\n[ >", n blanks, the banner, n blanks, "< ]\n"
// with n = (70 - bytes of banner) / 2, none when n <= 0.
std::string Banner(std::string_view banner);

// The statistics lines after "Time Elapsed" of a download: name lookup,
// connect, TLS handshake (https only), transfer time of the whole exchange
// and the average speed over the body as received on the wire (`wire_bytes`;
// 0: not counted, the body bytes then), one "> Label: value\n" line each, and
// "> Bytes on the wire: N bytes\n" when the wire count differs from the body.
std::string PhaseLines(const record::Timings& t, int64_t body_bytes, bool https, int64_t wire_bytes = 0);

// The figures of a download whose body was still arriving at `now` (a run
// cut short): "\n> Incomplete body: N bytes in M ms\n> Average Speed: K KB/s",
// with "\n> Bytes on the wire: W bytes" when the wire count differs. The speed
// counts wire bytes.
std::string IncompleteBodyLines(const record::Fetch& f, record::Time now);

// The bytes a speed counts: those on the wire when counted, else the body's.
int64_t WireBytes(int64_t body_bytes, int64_t wire_bytes);

// The figures of those lines, which the JSON twin carries too.
int64_t PhaseMs(int64_t from_us, int64_t to_us);
int64_t SpeedKiBps(int64_t bytes, int64_t us);

// The download statistics' lines for the latency medians, "> Latency Idle:
// N ms" and "> Latency Loaded: N ms" (whole milliseconds, the fraction
// dropped, as the other statistics write times); a line is left out when its
// median is missing.
std::vector<std::string> LatencyLines(std::optional<double> idle_ms, std::optional<double> loaded_ms);

// A median as those lines show it: whole milliseconds, the fraction dropped.
int64_t WholeMs(double ms);

}  // namespace report
