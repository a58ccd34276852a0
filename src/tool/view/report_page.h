// One report's page: the verdict, the run's timeline, each fetch's phases,
// pings, route traces, the upload, the locations and every finding's own
// record, drawn from a twin. One self-contained HTML file: inline style and
// SVG, the pages' one script, nothing fetched.
#pragma once

#include <string>
#include <vector>

#include "report/twin_reader.h"

namespace view {

// The page of `twin`. Every text of the twin is escaped; parts the twin does
// not hold are left out.
std::string ReportPage(const report::Twin& twin);

// The verdict as a forest: each entry under the entry it follows from
// ("because"), the rest at the top, all in the verdict's order. parent[i] is
// the index of entry i's cause, or -1. An entry whose cause is missing, is
// itself, or leads round in a circle sits at the top, so every entry shows
// exactly once.
std::vector<int> VerdictParents(const std::vector<report::TwinVerdict>& verdict);

// The phases of one exchange, in microseconds, from its timings: name
// lookup, connect, TLS (0 without TLS), waiting for the first byte, and the
// transfer. Never negative, even from inconsistent timings.
struct Phases {
  int64_t lookup_us = 0, connect_us = 0, tls_us = 0, wait_us = 0, transfer_us = 0;
};
Phases PhasesOf(const report::TwinTimings& t, bool https);

}  // namespace view
