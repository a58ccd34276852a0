/*
 * Formats measured figures as the short text that findings give as evidence. Each function stands
 * on its own, with no shared state.
 */
#include "diagnosis/evidence_text.h"

#include <cmath>
#include <cstdio>

namespace diagnosis {

// Examples: 0.04 gives "<0.1 ms", 0.4 gives "0.4 ms", and 85.4 gives "85 ms".
std::string MsText(double ms) {
  char buf[48];
  if (ms < 0.05) {
    // Loopback and LAN round trips: "0.0 ms" would read as no time at all.
    return "<0.1 ms";
  }
  if (ms < 1) {
    std::snprintf(buf, sizeof buf, "%.1f ms", ms);
  } else {
    std::snprintf(buf, sizeof buf, "%.0f ms", std::round(ms));
  }
  return buf;
}

std::string PercentText(double percent) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.0f%%", std::round(percent));
  return buf;
}

std::string SpeedText(double bytes_per_second) {
  char buf[48];
  // The value is rounded down: 49151 bytes per second is 47.99 KB and reads "47 KB/s".
  std::snprintf(buf, sizeof buf, "%.0f KB/s", std::floor(bytes_per_second / 1024));
  return buf;
}

std::string AddressText(std::string_view address) {
  // Any colon marks an IPv6 address, since IPv4 address text has none.
  if (address.find(':') == std::string_view::npos) return std::string(address);
  return "[" + std::string(address) + "]";
}

std::string PingText(const PingStats& ping) {
  std::string out = std::to_string(ping.sent) + " sent, " + std::to_string(ping.received) + " received";
  if (ping.loss_percent) out += ", " + PercentText(*ping.loss_percent) + " loss";
  if (ping.avg_ms) out += ", avg " + MsText(*ping.avg_ms);
  return out;
}

std::string UtcText(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // Using floor rather than truncation keeps times before the epoch on the right day and second.
  auto secs = floor<seconds>(t);
  auto day = floor<days>(secs);
  year_month_day ymd{day};
  hh_mm_ss<seconds> hms{secs - day};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d UTC", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

}  // namespace diagnosis
