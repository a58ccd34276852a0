/*
 * Turns ranked findings into three views in the same order. SummaryLines builds one text line per
 * finding, ConsoleSummary puts a "Summary:" line before those same lines, and VerdictJson builds a
 * JSON array with one object per finding.
 */
#include "diagnosis/render.h"

namespace diagnosis {

std::vector<std::string> SummaryLines(const std::vector<Finding>& findings) {
  std::vector<std::string> lines;
  lines.reserve(findings.size());
  for (const Finding& f : findings) {
    std::string line = "[" + f.code + "] " + f.sentence;
    // Empty evidence drops the parenthesised part, so no trailing " ()" appears.
    if (!f.evidence.empty()) line += " (" + f.evidence + ")";
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<std::string> ConsoleSummary(const std::vector<Finding>& findings) {
  std::vector<std::string> lines = {"Summary:"};
  // The lines come from a temporary vector, so they are moved rather than copied.
  for (std::string& l : SummaryLines(findings)) lines.push_back(std::move(l));
  return lines;
}

nlohmann::json VerdictJson(const std::vector<Finding>& findings) {
  nlohmann::json verdict = nlohmann::json::array();
  for (const Finding& f : findings) {
    verdict.push_back({{"code", f.code},
                       {"severity", std::string(SeverityName(f.severity))},
                       {"sentence", f.sentence},
                       {"evidence", f.evidence}});
  }
  return verdict;
}

}  // namespace diagnosis
