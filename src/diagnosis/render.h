// The verdict as the report, the console and the JSON twin show it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "diagnosis/finding.h"

namespace diagnosis {

// One line per finding, in the given (ranked) order:
// "[" + code + "] " + sentence + " (" + evidence + ")"; without the
// bracketed part when the evidence is empty. These are the lines of the
// report's "SUMMARY" section.
std::vector<std::string> SummaryLines(const std::vector<Finding>& findings);

// The console's block: "Summary:" and then the same lines.
std::vector<std::string> ConsoleSummary(const std::vector<Finding>& findings);

// The JSON twin's `verdict`: an array of {code, severity, sentence,
// evidence} in the same order. The texts must be valid UTF-8 (Diagnose's
// are).
nlohmann::json VerdictJson(const std::vector<Finding>& findings);

}  // namespace diagnosis
