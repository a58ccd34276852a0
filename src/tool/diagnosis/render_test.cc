/*
 * Checks the exact line text of SummaryLines for plain findings, an empty list and findings that
 * name their cause.
 */
#include "diagnosis/render.h"

#include <gtest/gtest.h>

namespace diagnosis {
namespace {

// The third finding has empty evidence and no cause, so its line must end after the sentence with
// no parentheses.
const std::vector<Finding> kFindings = {
    {"http_forbidden", Severity::kFault, "The server refused the file (403).", "status 403, Referer none"},
    {"bufferbloat", Severity::kWarning, "The link is overfilled.", "latency idle 20 ms, loaded 400 ms"},
    {"incomplete", Severity::kWarning, "The run ended early.", ""},
};

TEST(Render, SummaryLines) {
  const std::vector<std::string> lines = {
      "[http_forbidden] The server refused the file (403). (status 403, Referer none)",
      "[bufferbloat] The link is overfilled. (latency idle 20 ms, loaded 400 ms)",
      "[incomplete] The run ended early.",
  };
  EXPECT_EQ(SummaryLines(kFindings), lines);
  // An empty list gives no lines, not a placeholder line.
  EXPECT_TRUE(SummaryLines({}).empty());
}

// The fifth field is the cause. It is appended after the evidence with "; ", or stands alone in
// the parentheses when the evidence is empty.
TEST(Render, AConsequenceNamesItsCause) {
  const std::vector<Finding> findings = {
      {"path_loss", Severity::kFault, "Packets are lost.", "URL host 5 sent, 2 received", ""},
      {"connect_slow", Severity::kWarning, "Connecting took long.", "connect 1100 ms", "path_loss"},
      {"bufferbloat", Severity::kWarning, "The link is overfilled.", "", "path_loss"},
  };
  const std::vector<std::string> lines = {
      "[path_loss] Packets are lost. (URL host 5 sent, 2 received)",
      "[connect_slow] Connecting took long. (connect 1100 ms; follows from path_loss)",
      "[bufferbloat] The link is overfilled. (follows from path_loss)",
  };
  EXPECT_EQ(SummaryLines(findings), lines);
}

}  // namespace
}  // namespace diagnosis
