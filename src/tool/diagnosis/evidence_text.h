// How figures read in a finding's evidence: short, with their units.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "diagnosis/evidence.h"
#include "diagnosis/ping_parse.h"

namespace diagnosis {

// "85 ms" (whole milliseconds, rounded); "0.4 ms" below one; "<0.1 ms"
// below what one decimal shows.
std::string MsText(double ms);

// "20%" (rounded to a whole percent).
std::string PercentText(double percent);

// "48 KB/s" (KB of 1024 bytes, rounded down), as the report's statistics
// write speeds.
std::string SpeedText(double bytes_per_second);

// An address as evidence names it: an IPv6 address in brackets ("[::1]"),
// so that the report's annotation puts its location after the brackets and
// a reader sees where the address ends.
std::string AddressText(std::string_view address);

// "5 sent, 4 received, 20% loss, avg 85 ms"; without the average when no
// reply came.
std::string PingText(const PingStats& ping);

// "2026-12-15 13:00:00 UTC", to the second.
std::string UtcText(std::chrono::system_clock::time_point t);

}  // namespace diagnosis
