/*
 * Checks the three renderings against fixed findings. Two findings carry evidence and one carries
 * none, which covers the dropped bracket. The tests also cover the lone "Summary:" line for an
 * empty list, an empty JSON array and the name of the ok severity.
 */
#include "diagnosis/render.h"

#include <gtest/gtest.h>

namespace diagnosis {
namespace {

// The third finding's empty evidence is what tests leaving out the " (...)" part, both in the
// lines and as "" in the JSON.
const std::vector<Finding> kFindings = {
    {"http_forbidden", Severity::kFault, "The server refused the file (403).", "status 403, Referer none"},
    {"bufferbloat", Severity::kWarning, "The link is overfilled.", "latency idle 20 ms, loaded 400 ms"},
    {"incomplete", Severity::kWarning, "The run ended early.", ""},
};

TEST(Render, SummaryAndConsoleLines) {
  const std::vector<std::string> lines = {
      "[http_forbidden] The server refused the file (403). (status 403, Referer none)",
      "[bufferbloat] The link is overfilled. (latency idle 20 ms, loaded 400 ms)",
      "[incomplete] The run ended early.",
  };
  EXPECT_EQ(SummaryLines(kFindings), lines);
  std::vector<std::string> console = {"Summary:"};
  console.insert(console.end(), lines.begin(), lines.end());
  EXPECT_EQ(ConsoleSummary(kFindings), console);
  // Even with no findings the console block keeps its header line.
  EXPECT_EQ(ConsoleSummary({}), std::vector<std::string>{"Summary:"});
}

TEST(Render, VerdictJson) {
  nlohmann::json want = nlohmann::json::parse(R"([
    {"code": "http_forbidden", "severity": "fault", "sentence": "The server refused the file (403).",
     "evidence": "status 403, Referer none"},
    {"code": "bufferbloat", "severity": "warning", "sentence": "The link is overfilled.",
     "evidence": "latency idle 20 ms, loaded 400 ms"},
    {"code": "incomplete", "severity": "warning", "sentence": "The run ended early.", "evidence": ""}
  ])");
  EXPECT_EQ(VerdictJson(kFindings), want);
  // An empty list gives a JSON array, dumped as "[]", and not null.
  EXPECT_EQ(VerdictJson({}).dump(), "[]");
  // Severity::kOk must render as "ok".
  EXPECT_EQ(VerdictJson({{"none", Severity::kOk, "No fault found", ""}})[0]["severity"], "ok");
}

}  // namespace
}  // namespace diagnosis
