// Figures from the output of ping: iputils on Linux ("ping -c N") and
// Windows ("ping -n N") in any display language.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace diagnosis {

struct PingStats {
  // The address that was pinged, as the command printed it in its first
  // line; empty when the name did not resolve (no such line).
  std::string address;
  // Echo requests sent, from the command's statistics; 0 when the output
  // holds no statistics (the name did not resolve, or the command was cut
  // short).
  int sent = 0;
  // Replies from the pinged host itself. Windows counts an ICMP error from a
  // gateway ("Destination host unreachable") as received; these figures do
  // not: on Windows only a reply line that carries a TTL or a time counts.
  // On Linux the statistics' own count is taken (it leaves out errors and
  // duplicates), or the reply lines when there are no statistics.
  int received = 0;
  // 100 * (sent - received) / sent; empty when nothing was sent.
  std::optional<double> loss_percent;
  // Round-trip times over the replies; empty without a reply. Windows'
  // "<1ms" counts as 0.
  std::optional<double> min_ms, avg_ms, max_ms;
};

// Whether the run's statistics were read: a ping whose output holds none
// (another tool's form, an error text, a name that did not resolve)
// measured nothing.
inline bool Understood(const PingStats& p) { return p.sent > 0; }

// Reads the output of one ping run. Words that differ between display
// languages are not looked at: a reply is a line with "TTL=" (any case) or
// with a time and an address; a time is "=N ms", "=Nms" or "<1ms"; Windows'
// statistics are the first three "= N" of the line that has them, Linux's
// "N packets transmitted, M received". Lines may end in CR LF. Any input is accepted.
PingStats ParsePing(std::string_view output);

}  // namespace diagnosis
