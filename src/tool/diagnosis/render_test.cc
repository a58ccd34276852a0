#include "diagnosis/render.h"

#include <gtest/gtest.h>

namespace diagnosis {
namespace {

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
  EXPECT_TRUE(SummaryLines({}).empty());
}

}  // namespace
}  // namespace diagnosis
