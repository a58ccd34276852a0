// The verdict as the report's SUMMARY section and the console show it.
#pragma once

#include <string>
#include <vector>

#include "diagnosis/finding.h"

namespace diagnosis {

// One line per finding, in the given (ranked) order:
// "[" + code + "] " + sentence + " (" + evidence + ")"; without the
// bracketed part when the evidence is empty. A finding that follows from
// another ends its evidence with "; follows from CODE" (or reads "(follows
// from CODE)" without evidence). These are the lines of the
// report's "SUMMARY" section.
std::vector<std::string> SummaryLines(const std::vector<Finding>& findings);

}  // namespace diagnosis
