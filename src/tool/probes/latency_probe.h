// Latency under load: the TCP connect time to the node a download's body
// comes from, measured while the link is idle and while the body flows.
// A link whose queue fills under load (bufferbloat) shows a loaded latency
// far above the idle one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "probes/tcp_connect.h"

namespace probes {

class LatencyProbe {
 public:
  // One connect to the node, closed at once (TcpConnectOnce in the program).
  using ConnectFn = std::function<ConnectResult(const std::string& ip, uint16_t port, std::chrono::milliseconds limit)>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr int kIdleSamples = 3;
  static constexpr std::chrono::milliseconds kLoadedInterval{200};
  // A connect still unanswered after this counts with the time it waited
  // (a lower bound) and ends, unless its SYN was sent again meanwhile.
  static constexpr std::chrono::milliseconds kConnectLimit{3000};
  // The loaded median needs at least this many samples: one or two
  // connects at the end of a short body say little about the queue.
  static constexpr size_t kMinLoadedSamples = 3;

  // `ip` and `port`: the node, as the download connected to it. `interval`:
  // the time from the start of one loaded sample to the next.
  LatencyProbe(std::string ip, uint16_t port, ConnectFn connect, Clock clock,
               std::chrono::milliseconds interval = kLoadedInterval);
  // Stops the loaded sampling if it still runs.
  ~LatencyProbe();
  LatencyProbe(const LatencyProbe&) = delete;
  LatencyProbe& operator=(const LatencyProbe&) = delete;

  // Before the download: kIdleSamples connects one after another, on the
  // caller's thread.
  void MeasureIdle();

  // When the body's first bytes arrive: starts a thread that makes one
  // connect at once and then one per interval until StopLoaded. Each
  // connect is a new connection, so the download's own stays untouched.
  // A second call while sampling does nothing.
  void StartLoaded();
  // When the body has ended (or failed): stops the sampling and waits for
  // the thread, which may first finish a connect in flight (at most
  // kConnectLimit).
  void StopLoaded();

  // Medians in milliseconds (the mean of the middle two for an even count).
  // The probe measures queueing, not loss: a connect whose SYN was sent
  // more than once (ConnectResult::kRetransmitted) gives no sample, idle or
  // loaded, as a refused or failed one gives none. IdleMs is empty without
  // a sample; LoadedMs is empty with fewer than kMinLoadedSamples. Safe to
  // call at any time.
  std::optional<double> IdleMs() const;
  std::optional<double> LoadedMs() const;

 private:
  // One timed connect; its time in ms, or none when it failed or its SYN
  // was sent again.
  std::optional<double> Sample();
  void LoadedLoop();

  const std::string ip_;
  const uint16_t port_;
  const ConnectFn connect_;
  const Clock clock_;
  const std::chrono::milliseconds interval_;

  mutable std::mutex mu_;  // guards the members below
  std::condition_variable wake_;
  std::vector<double> idle_ms_;
  std::vector<double> loaded_ms_;
  bool stop_ = false;
  std::thread sampler_;  // started and joined by the owner's thread only
};

}  // namespace probes
