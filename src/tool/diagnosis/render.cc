/*
 * Joins each finding's code, sentence, evidence and named cause into one summary line, preserving
 * the order given.
 */
#include "diagnosis/render.h"

namespace diagnosis {

std::vector<std::string> SummaryLines(const std::vector<Finding>& findings) {
  std::vector<std::string> lines;
  lines.reserve(findings.size());
  for (const Finding& f : findings) {
    std::string line = "[" + f.code + "] " + f.sentence;
    std::string evidence = f.evidence;
    // The cause goes after any evidence, or alone, so a line gets parentheses whenever either is
    // present.
    if (!f.because.empty()) evidence += (evidence.empty() ? "follows from " : "; follows from ") + f.because;
    if (!evidence.empty()) line += " (" + evidence + ")";
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace diagnosis
