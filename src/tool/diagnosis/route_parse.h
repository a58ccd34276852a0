// Figures from the output of the route tracers: traceroute on Linux
// ("traceroute -n") and tracert on Windows ("tracert -d") in any display
// language.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace diagnosis {

struct Hop {
  int number = 0;
  // The address that answered; empty when no probe of the hop was answered.
  // When probes of one hop were answered by different routers (traceroute
  // lists each), the first.
  std::string address;
  // One entry per probe in the order printed: the round-trip time, or empty
  // for a probe that timed out ("*"). Windows' "<1" counts as 0.
  std::vector<std::optional<double>> rtts_ms;
  // Probes that timed out.
  int timeouts = 0;
  // traceroute marked an answer as an ICMP unreachable error ("!H", "!N",
  // "!X", ...): the route ends here.
  bool unreachable = false;
};

struct Route {
  // The address being traced to, from the first line; empty when the name
  // did not resolve.
  std::string target;
  std::vector<Hop> hops;
  // Whether the target itself answered a probe.
  bool reached = false;
};

// Whether the output was read as a route trace: its target line or at
// least one hop.
inline bool Understood(const Route& r) { return !r.target.empty() || !r.hops.empty(); }

// Reads the output of one traceroute or tracert run. A hop line is a line
// whose first word is a number; its words are then read by shape (a
// number or "<1" is a time, the word after a time its unit, "*" a timeout,
// an IP address the hop's router), so the display language does not
// matter. Lines may end in CR LF. Any input is accepted.
Route ParseRoute(std::string_view output);

}  // namespace diagnosis
