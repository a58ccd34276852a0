/*
 * Table test of CheckHostArgument: a hyphen inside the host passes, while a host that is "-" or
 * starts with it is refused whatever precedes it. The final check pins the exact message.
 */
#include "probes/host_argument.h"

#include <gtest/gtest.h>

namespace probes {
namespace {

TEST(CheckHostArgument, RefusesAnOptionLookAlikeAsTheHost) {
  const struct {
    std::vector<std::string> args;
    bool refused;
  } cases[] = {
      {{"-c", "5", "example.com"}, false},
      {{"-n", "-w", "3", "a-b.example"}, false},
      {{}, false},
      {{"-fkorvanix.conf"}, true},
      {{"-c", "5", "-fkorvanix.conf"}, true},
      {{"-n", "-w", "3", "-m", "20", "-q", "4", "-"}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CheckHostArgument(c.args).failed(), c.refused) << testing::PrintToString(c.args);
  EXPECT_EQ(CheckHostArgument({"-fx"}).message(), "refused: the host \"-fx\" begins with \"-\"");
}

}  // namespace
}  // namespace probes
