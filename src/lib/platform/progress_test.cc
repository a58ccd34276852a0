#include "platform/progress.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(FormatTransfer, ShowsDoneTotalPercentAndRate) {
  const struct {
    int64_t done, total;
    double rate;
    std::string want;
  } cases[] = {
      {0, -1, 0, "Downloading  0 B  0 B/s"},
      {512, 2048, 1024, "Downloading  512 B / 2.0 KiB (25%)  1.0 KiB/s"},
      {int64_t{3} << 30, int64_t{4} << 30, 52428800.0, "Downloading  3.0 GiB / 4.0 GiB (75%)  50.0 MiB/s"},
      {100, 0, 0, "Downloading  100 B  0 B/s"},  // a zero total is "unknown", not a division
  };
  for (const auto& c : cases) EXPECT_EQ(FormatTransfer("Downloading", c.done, c.total, c.rate), c.want);
}

TEST(FormatRunning, NamesTheCommandsStillRunningInListOrder) {
  const std::vector<std::string> names = {"ping", "ping", "traceroute", "dig"};
  const struct {
    std::vector<bool> running;
    int64_t secs;
    std::string want;
  } cases[] = {
      {{true, true, true, true}, 0, "Running ping, ping, traceroute, dig  0s"},
      {{false, true, true, false}, 3, "Running ping, traceroute  3s"},
      {{false, false, true, false}, 12, "Running traceroute  12s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatRunning(names, c.running, c.secs), c.want);
}

TEST(Progress, NothingHappensWithoutATerminal) {
  // Under ctest standard error is a file or pipe: the objects must be inert.
  if (ProgressEnabled()) GTEST_SKIP() << "standard error is a terminal";
  TransferProgress p("x", 10);
  p.Add(5);
  CommandProgress c("ping");
  CommandsProgress cs({"ping", "dig"});
  cs.Finished(1);
  cs.Finished(7);  // out of range: ignored
}

}  // namespace
}  // namespace platform
