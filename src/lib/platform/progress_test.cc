/*
 * Tests the two formatters on fixed cases, then drives the progress objects against a
 * RecordingDisplay. One case checks that nothing is drawn or cleared when Shown() is false.
 * Another checks that each object draws its line and clears exactly once when its scope ends.
 */
#include "platform/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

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
  // The duplicate name checks that flags are matched by position, not by name.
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

// A display that records what the progress objects draw on it; lines come
// from their threads.
class RecordingDisplay final : public ProgressDisplay {
 public:
  explicit RecordingDisplay(bool shown) : shown_(shown) {}

  bool Shown() const override { return shown_; }
  // The notify wakes WaitForLine, which rechecks every line recorded so far.
  void Show(std::string_view line) override {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.emplace_back(line);
    cv_.notify_all();
  }
  void Clear() override {
    std::lock_guard<std::mutex> lock(mu_);
    ++clears_;
  }

  // Waits until a line that starts with `prefix` is drawn; false when none
  // came within a minute (the objects redraw ten times a second).
  bool WaitForLine(const std::string& prefix) {
    std::unique_lock<std::mutex> lock(mu_);
    // The predicate scans all lines, so a line drawn before the wait began still counts, and
    // earlier lines without the prefix do not end the wait.
    return cv_.wait_for(lock, std::chrono::minutes(1), [&] {
      for (const auto& l : lines_)
        if (l.starts_with(prefix)) return true;
      return false;
    });
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  int clears() {
    std::lock_guard<std::mutex> lock(mu_);
    return clears_;
  }

 private:
  const bool shown_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;  // guarded by mu_
  int clears_ = 0;                  // guarded by mu_
};

TEST(Progress, NothingIsDrawnOrErasedWithoutATerminal) {
  RecordingDisplay display(false);
  {
    TransferProgress p("Uploading", 10, display);
    p.Add(5);
    p.SetTotal(20);
    CommandProgress c("ping", display);
    CommandsProgress cs({"ping", "dig"}, display);
    cs.Finished(1);
    cs.Finished(7);  // out of range: ignored
  }
  EXPECT_TRUE(display.lines().empty());
  EXPECT_EQ(display.clears(), 0);
}

TEST(Progress, OnATerminalEachObjectDrawsItsLineAndErasesItWhenItEnds) {
  RecordingDisplay display(true);
  {
    TransferProgress p("Uploading", 2048, display);
    p.Add(512);
    // The prefix leaves out the rate, which depends on timing. Add(512) comes before the first
    // redraw 100 ms later, but any later matching line also satisfies the wait.
    EXPECT_TRUE(display.WaitForLine("Uploading  512 B / 2.0 KiB (25%)  ")) << ::testing::PrintToString(display.lines());
  }
  // The clear count builds up across blocks, so it reads 1, then 2, then 3, one per destroyed
  // object.
  EXPECT_EQ(display.clears(), 1);
  {
    CommandProgress c("traceroute", display);
    EXPECT_TRUE(display.WaitForLine("Running traceroute  ")) << ::testing::PrintToString(display.lines());
  }
  EXPECT_EQ(display.clears(), 2);
  {
    CommandsProgress cs({"ping", "dig"}, display);
    cs.Finished(0);
    cs.Finished(7);  // out of range: ignored
    // "Running dig" appears only once Finished(0) has reached the shared state and a later redraw
    // picked it up.
    EXPECT_TRUE(display.WaitForLine("Running dig  ")) << ::testing::PrintToString(display.lines());
  }
  EXPECT_EQ(display.clears(), 3);
}

}  // namespace
}  // namespace platform
