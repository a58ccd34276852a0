/*
 * Blocks SIGINT and SIGTERM and takes them on a detached thread with sigwait, so they arrive as
 * plain values instead of interrupting running code.
 */
#include <pthread.h>
#include <signal.h>

#include <thread>

#include "platform/partial_outputs.h"
#include "platform/running_programs.h"
#include "platform/startup.h"
#include "run/closing.h"
#include "run/finisher.h"
#include "run/interrupts.h"

namespace run {

void HandleInterrupts() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Threads started later inherit this mask, so it must run before any of them.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    bool finishing = false;
    for (;;) {
      int sig = 0;
      // A failed wait is retried, not taken as a signal.
      if (sigwait(&set, &sig) != 0) continue;
      int status = sig == SIGINT ? 130 : 143;
      // Asked twice, or the run is over and only waits to close: leave now.
      if (finishing || WaitingToClose()) {
        platform::KillRunningProgramsForGood();
        platform::RemovePartialOutputs();
        platform::Exit(status);
      }
      finishing = true;
      // Finishing runs on its own thread so this loop keeps waiting and can catch a second signal.
      std::thread([status] {
        FinishAndExit(record::Ending::Kind::kInterrupted, "\nOops..progress interrupted, quit.", status);
      }).detach();
    }
  }).detach();
}

}  // namespace run
