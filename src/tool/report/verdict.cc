/*
 * Turns a run's record into ranked findings and annotated summary lines, and collects location
 * answers while the report is annotated. PlaceBook::Lookup wraps the Ask callback: it keeps the
 * parts of each found location for the rules and each reply's Date in arrival order. Judge then
 * reuses the texts annotation already showed, so the summary's addresses read the same without
 * asking the service again.
 */
#include "report/verdict.h"

#include <unordered_map>

#include "base/strings.h"
#include "diagnosis/render.h"
#include "diagnosis/rules.h"
#include "report/render_text.h"

namespace report {

LocationLookup PlaceBook::Lookup() {
  return [this](std::string_view ip, std::chrono::steady_clock::time_point deadline) {
    // Trimmed so that an address with surrounding spaces and the bare address share one key in
    // places_.
    const std::string key(base::TrimSpace(ip));
    Answer a = ask_(key, deadline);
    // Kept even when the reply carried no location.
    if (a.date) dates_.push_back(std::move(*a.date));
    Place shown{a.text, a.where.country, a.where.region, a.where.city, a.where.isp};
    // Only found locations are stored, since empty text means none was found; asking again for a
    // key overwrites its earlier parts.
    if (!a.text.empty()) places_[key] = std::move(a.where);
    return shown;
  };
}

Verdict Judge(const record::Record& r, const diagnosis::Places& places, const std::vector<record::Location>& locations,
              const diagnosis::RunHosts& hosts) {
  const diagnosis::Evidence e = diagnosis::EvidenceFromRecord(r, places, hosts);
  Verdict v;
  v.findings = diagnosis::Diagnose(e);

  std::unordered_map<std::string, std::string> shown;
  for (const record::Location& l : locations) {
    // Addresses with no location are skipped, so `known` returns an empty Place for them; emplace
    // keeps the first text when an address repeats.
    if (!l.location.empty()) shown.emplace(l.address, l.location);
  }
  // Only answers already found: the summary asks the service nothing more.
  const LocationLookup known = [&](std::string_view ip, std::chrono::steady_clock::time_point) {
    const std::string key(base::TrimSpace(ip));
    auto it = shown.find(key);
    return it == shown.end() ? Place{} : Place{it->second};
  };
  for (const std::string& line : diagnosis::SummaryLines(v.findings)) {
    // No deadline, as `known` only reads the map.
    v.lines.push_back(Annotate(line, known, std::chrono::steady_clock::time_point::max()));
  }
  return v;
}

std::string SummarySection(const std::vector<std::string>& lines) {
  return Banner("SUMMARY") + base::Join(lines, "\n");
}

}  // namespace report
