/*
 * Splits tracer output into lines and hop lines into words, reading each word by its shape. The
 * first line before any hop gives the target. Afterwards, the hops are checked for one where the
 * target answered.
 */
#include "diagnosis/route_parse.h"

#include "diagnosis/address.h"
#include "diagnosis/words.h"

namespace diagnosis {
namespace {

std::optional<Hop> ParseHop(std::string_view line) {
  // Parentheses split words, so a name followed by "(2001:db8::1)" still yields the bare address.
  auto words = Words(line, "()");
  if (words.empty()) return std::nullopt;
  // A line whose first word is not a count is no hop line, which is how header and error lines are
  // skipped.
  auto number = ParseCount(words[0]);
  if (!number) return std::nullopt;
  Hop hop;
  hop.number = *number;
  for (size_t i = 1; i < words.size(); ++i) {
    std::string_view w = words[i];
    if (w == "*") {
      // A timed-out probe still takes a slot, so probe positions line up with the printed order.
      hop.rtts_ms.emplace_back();
      ++hop.timeouts;
    } else if (w == "<1") {
      hop.rtts_ms.emplace_back(0.0);
    } else if (auto t = ParseNumber(w)) {
      hop.rtts_ms.emplace_back(*t);
    } else if (IsIpAddress(w)) {
      // The first address is kept when several routers answered one hop.
      if (hop.address.empty()) hop.address = std::string(w);
    } else if (w.size() >= 2 && w[0] == '!') {
      hop.unreachable = true;
    }
    // Anything else (the unit after a time, "ms" or its local word; a host
    // name; "Request timed out.") says nothing the figures need.
  }
  return hop;
}

}  // namespace

Route ParseRoute(std::string_view output) {
  Route route;
  bool header_seen = false;
  for (std::string_view line : Lines(output)) {
    if (auto hop = ParseHop(line)) {
      header_seen = true;
      route.hops.push_back(std::move(*hop));
      continue;
    }
    // The first non-blank line before any hop is the header. With no address in it, as for an
    // unresolved name, the target stays empty.
    if (!header_seen && !Words(line).empty()) {
      header_seen = true;
      route.target = std::string(FirstAddress(line));
    }
  }
  for (const Hop& hop : route.hops) {
    // A hop counts as answered when fewer of its probes timed out than were sent. For
    // "2001:db8::10 * *", 2 timeouts of 2 probes mean it was not reached.
    bool answered = hop.timeouts < static_cast<int>(hop.rtts_ms.size());
    if (!route.target.empty() && hop.address == route.target && answered && !hop.unreachable) route.reached = true;
  }
  return route;
}

}  // namespace diagnosis
