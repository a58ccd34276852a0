#include "run/watchdog.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "run/finisher.h"

namespace run {
namespace {

using Clock = std::chrono::steady_clock;
// Nanoseconds since the clock's epoch when the watchdog fires; max = never.
std::atomic<int64_t> g_deadline_ns{INT64_MAX};

}  // namespace

void gotick(int64_t mins) {
  // Clamp so that a huge value means "practically never" instead of
  // overflowing into an immediate time-out.
  constexpr int64_t kMaxMinutes = int64_t{1} << 20;
  const auto wait = std::chrono::minutes(mins <= 0 ? 0 : (mins < kMaxMinutes ? mins : kMaxMinutes));
  const Clock::time_point deadline = Clock::now() + wait;
  g_deadline_ns.store(std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count());
  std::thread([deadline] {
    std::this_thread::sleep_until(deadline);
    TimeOut();
  }).detach();
}

bool WatchdogExpired() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count() >=
         g_deadline_ns.load();
}

void TimeOut() {
  FinishAndExit(record::Ending::Kind::kTimeLimit, "\nOops..progress running too long, quit.", -1);
  // The main flow finished the report first and is ending the process.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace run
