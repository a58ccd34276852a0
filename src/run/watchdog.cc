/*
 * Starts detached threads that end the process through FinishAndExit: one after a time-out given
 * in minutes, one on the first SIGINT or SIGTERM. Threads created by the calling thread after
 * HandleInterrupts inherit its blocked mask, so these signals are taken by sigwait instead of
 * running a handler.
 */
#include "run/watchdog.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "run/finisher.h"

namespace run {

void gotick(int64_t mins) {
  std::thread([mins] {
    // A value of zero or below skips the wait, so the finish runs at once.
    if (mins > 0) {
      // Clamp so that a huge value means "practically never" instead of
      // overflowing into an immediate time-out.
      constexpr int64_t kMaxMinutes = int64_t{1} << 40;
      std::this_thread::sleep_for(std::chrono::minutes(mins < kMaxMinutes ? mins : kMaxMinutes));
    }
    FinishAndExit("\n\nOops..progress timeout!", "\nOops..progress running too long, quit.", -1);
  }).detach();
}

void HandleInterrupts() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    bool finishing = false;
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      // Each code is 128 plus the signal's number.
      int status = sig == SIGINT ? 130 : 143;
      // A second signal while the first is still finishing ends the process at once.
      if (finishing) std::_Exit(status);
      finishing = true;
      // Finishing runs on its own thread so this loop keeps waiting for that second signal.
      std::thread([status] {
        FinishAndExit("\n\nOops..progress interrupted!", "\nOops..progress interrupted, quit.", status);
      }).detach();
    }
  }).detach();
}

}  // namespace run
