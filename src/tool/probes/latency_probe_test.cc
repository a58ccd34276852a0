/*
 * Drives LatencyProbe with a scripted fake node whose clock moves only when a connect consumes a
 * step, so each sample's time is exact and the medians can be checked as numbers. The fake records
 * each call's address, port and limit, and flags overlapping connects. It signals when its script
 * runs out, which lets a test stop the sampler only after every step has run.
 */
#include "probes/latency_probe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>

namespace probes {
namespace {

using namespace std::chrono_literals;
using Time = std::chrono::steady_clock::time_point;

// A node whose connects take scripted times on a clock that only they move.
// Once the script is used up every connect fails (no sample), so late calls
// change no median.
class FakeNode {
 public:
  struct Step {
    ConnectResult result;
    std::chrono::microseconds takes;
  };

  explicit FakeNode(std::vector<Step> script) : script_(script.begin(), script.end()) {}

  LatencyProbe::ConnectFn Connect() {
    return [this](const std::string& ip, uint16_t port, std::chrono::milliseconds limit) {
      // exchange returns the earlier value, so true means another connect had not finished: two
      // samplers would be running.
      EXPECT_FALSE(in_flight_.exchange(true)) << "two connects at once";
      std::lock_guard<std::mutex> lock(mu_);
      calls_.push_back(ip + " " + std::to_string(port) + " " + std::to_string(limit.count()));
      ConnectResult r = ConnectResult::kFailed;
      if (!script_.empty()) {
        // The clock advances by the step's time before the probe reads it again, so Sample
        // measures exactly `takes`.
        now_ += script_.front().takes;
        r = script_.front().result;
        script_.pop_front();
        // Notified after the pop, under the lock, so the predicate in WaitUntilUsedUp sees an
        // empty script.
        if (script_.empty()) used_up_.notify_all();
      }
      in_flight_ = false;
      return r;
    };
  }
  LatencyProbe::Clock Clock() {
    return [this] {
      std::lock_guard<std::mutex> lock(mu_);
      return now_;
    };
  }
  void WaitUntilUsedUp() {
    std::unique_lock<std::mutex> lock(mu_);
    used_up_.wait(lock, [this] { return script_.empty(); });
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }

 private:
  std::mutex mu_;
  std::condition_variable used_up_;
  std::deque<Step> script_;
  // Starts at the clock's epoch; only differences between readings matter.
  Time now_{};
  std::vector<std::string> calls_;
  std::atomic<bool> in_flight_{false};
};

constexpr auto kOk = ConnectResult::kConnected;
constexpr auto kFail = ConnectResult::kFailed;
constexpr auto kLate = ConnectResult::kTimedOut;
constexpr auto kAgain = ConnectResult::kRetransmitted;

TEST(LatencyProbe, IdleMedianOfThreeConnects) {
  const struct {
    const char* name;
    std::vector<FakeNode::Step> script;
    std::optional<double> want;
  } cases[] = {
      {"three answers", {{kOk, 30ms}, {kOk, 10ms}, {kOk, 20ms}}, 20.0},
      {"a refusal gives no sample", {{kOk, 10ms}, {kFail, 1ms}, {kOk, 31ms}}, 20.5},
      {"a time-out counts what it waited", {{kLate, 3000ms}, {kOk, 40ms}, {kLate, 3000ms}}, 3000.0},
      {"fractions kept", {{kOk, 1500us}, {kOk, 500us}, {kOk, 700us}}, 0.7},
      {"a SYN sent again gives no sample", {{kAgain, 1010ms}, {kOk, 10ms}, {kOk, 30ms}}, 20.0},
      {"nothing answers", {{kFail, 1ms}, {kFail, 1ms}, {kFail, 1ms}}, std::nullopt},
  };
  // With a refusal, 10 and 31 remain, giving 20.5. The time-outs give 3000, 40, 3000, so the
  // median is 3000. Microsecond steps of 1500, 500 and 700 give 0.7 ms. The retransmitted step is
  // dropped, leaving 10 and 30, so the median is 20.
  for (const auto& c : cases) {
    FakeNode node(c.script);
    LatencyProbe probe("203.0.113.10", 443, node.Connect(), node.Clock());
    probe.MeasureIdle();
    EXPECT_EQ(probe.IdleMs(), c.want) << c.name;
    // MeasureIdle makes three calls whatever they return; failed connects count as calls.
    EXPECT_EQ(node.Calls().size(), 3u) << c.name;
    // No sampler was started, so there are no loaded samples.
    EXPECT_EQ(probe.LoadedMs(), std::nullopt) << c.name;
  }
}

TEST(LatencyProbe, LoadedSamplesOnSeparateConnectsUntilStopped) {
  FakeNode node({{kOk, 10ms},
                 {kOk, 12ms},
                 {kOk, 14ms},  // idle
                 {kOk, 100ms},
                 {kOk, 300ms},
                 {kFail, 5ms},
                 {kOk, 200ms},
                 {kOk, 400ms}});  // loaded
  // The first three steps go to MeasureIdle and the rest to the sampler; a 1 ms interval keeps the
  // run short.
  LatencyProbe probe("2001:db8::10", 80, node.Connect(), node.Clock(), 1ms);
  probe.MeasureIdle();
  probe.StartLoaded();
  probe.StartLoaded();  // one sampler only: the fake sees no overlapping connects
  node.WaitUntilUsedUp();
  probe.StopLoaded();
  // The median of 10, 12 and 14.
  EXPECT_EQ(probe.IdleMs(), 12.0);
  EXPECT_EQ(probe.LoadedMs(), 250.0);  // median of 100, 200, 300, 400
  auto calls = node.Calls();
  // At least eight, because the sampler may make more connects, all failing, between the script
  // running out and StopLoaded.
  ASSERT_GE(calls.size(), 8u);
  for (const std::string& call : calls) EXPECT_EQ(call, "2001:db8::10 80 3000");

  // Stopped means stopped: no connect after StopLoaded returned.
  size_t after_stop = node.Calls().size();
  probe.StopLoaded();
  EXPECT_EQ(node.Calls().size(), after_stop);
}

TEST(LatencyProbe, LoadedMedianOnlyFromThreeCleanSamples) {
  const struct {
    const char* name;
    std::vector<FakeNode::Step> script;
    std::optional<double> want;
  } cases[] = {
      {"three", {{kOk, 100ms}, {kOk, 300ms}, {kOk, 200ms}}, 200.0},
      {"two clean, one retransmitted", {{kOk, 100ms}, {kAgain, 1200ms}, {kOk, 300ms}}, std::nullopt},
      {"retransmitted ones left out",
       {{kAgain, 1100ms}, {kOk, 100ms}, {kAgain, 3000ms}, {kOk, 300ms}, {kOk, 200ms}},
       200.0},
      {"two", {{kOk, 100ms}, {kOk, 300ms}}, std::nullopt},
      {"two and a refusal", {{kOk, 100ms}, {kFail, 1ms}, {kOk, 300ms}}, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeNode node(c.script);
    // No MeasureIdle here, so every step goes to the sampler.
    LatencyProbe probe("192.0.2.1", 80, node.Connect(), node.Clock(), 1ms);
    probe.StartLoaded();
    node.WaitUntilUsedUp();
    probe.StopLoaded();
    // Retransmitted and refused steps are dropped before the three-sample minimum is applied, so
    // two clean samples give no median.
    EXPECT_EQ(probe.LoadedMs(), c.want) << c.name;
  }
}

TEST(LatencyProbe, StopsWithoutStartAndOnDestruction) {
  FakeNode node({{kOk, 50ms}});
  {
    LatencyProbe probe("192.0.2.1", 80, node.Connect(), node.Clock(), 1ms);
    // This leaves stop_ set, so the following StartLoaded must reset it for its sampler to keep
    // running.
    probe.StopLoaded();  // never started
    probe.StartLoaded();
    // Waiting guarantees that one connect happened before the destructor stops the thread.
    node.WaitUntilUsedUp();
  }  // the destructor stops and joins the sampler
  EXPECT_GE(node.Calls().size(), 1u);
}

}  // namespace
}  // namespace probes
