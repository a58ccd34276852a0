/*
 * Times TCP connects to one node. MeasureIdle samples on the caller's thread, while StartLoaded
 * runs a sampler thread that StopLoaded or the destructor ends. Both paths go through Sample and
 * append under mu_, and the getters report medians of what was kept.
 */
#include "probes/latency_probe.h"

#include <algorithm>
#include <utility>

namespace probes {
namespace {

// Takes the vector by value, so sorting leaves the stored samples untouched. For 100, 300, 200,
// 400 the sort puts 200 and 300 at indexes 1 and 2, and the result is 250.
std::optional<double> Median(std::vector<double> v) {
  if (v.empty()) return std::nullopt;
  std::sort(v.begin(), v.end());
  size_t mid = v.size() / 2;
  return v.size() % 2 == 1 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

}  // namespace

LatencyProbe::LatencyProbe(std::string ip, uint16_t port, ConnectFn connect, Clock clock,
                           std::chrono::milliseconds interval)
    : ip_(std::move(ip)), port_(port), connect_(std::move(connect)), clock_(std::move(clock)), interval_(interval) {}

LatencyProbe::~LatencyProbe() { StopLoaded(); }

std::optional<double> LatencyProbe::Sample() {
  auto start = clock_();
  ConnectResult r = connect_(ip_, port_, kConnectLimit);
  auto spent = clock_() - start;
  // A kTimedOut result is kept, so its sample is the time the connect waited.
  if (r == ConnectResult::kFailed || r == ConnectResult::kRetransmitted) return std::nullopt;
  return std::chrono::duration<double, std::milli>(spent).count();
}

void LatencyProbe::MeasureIdle() {
  for (int i = 0; i < kIdleSamples; ++i) {
    if (auto ms = Sample()) {
      std::lock_guard<std::mutex> lock(mu_);
      idle_ms_.push_back(*ms);
    }
  }
}

void LatencyProbe::StartLoaded() {
  if (sampler_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Reset here because a StopLoaded before any start leaves stop_ true, which would end the new
    // loop after its first sample.
    stop_ = false;
  }
  sampler_ = std::thread([this] { LoadedLoop(); });
}

void LatencyProbe::StopLoaded() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set under the lock before notifying, so the loop cannot miss it between testing its
    // predicate and sleeping.
    stop_ = true;
  }
  wake_.notify_all();
  if (sampler_.joinable()) sampler_.join();
}

void LatencyProbe::LoadedLoop() {
  for (;;) {
    // The deadline is taken before the connect, so the interval runs from one sample's start to
    // the next. A connect longer than the interval is followed at once by another.
    auto next = std::chrono::steady_clock::now() + interval_;
    std::optional<double> ms = Sample();
    std::unique_lock<std::mutex> lock(mu_);
    // Kept even when the body ended meanwhile: its handshake began under load.
    if (ms) loaded_ms_.push_back(*ms);
    // The pacing is real time even with an injected clock: the clock times
    // the samples, this only spaces them.
    if (wake_.wait_until(lock, next, [this] { return stop_; })) return;
  }
}

std::optional<double> LatencyProbe::IdleMs() const {
  std::lock_guard<std::mutex> lock(mu_);
  return Median(idle_ms_);
}

std::optional<double> LatencyProbe::LoadedMs() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (loaded_ms_.size() < kMinLoadedSamples) return std::nullopt;
  return Median(loaded_ms_);
}

}  // namespace probes
