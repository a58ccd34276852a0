#include <windows.h>

#include <atomic>

#include "platform/partial_outputs.h"
#include "platform/running_programs.h"
#include "platform/startup.h"
#include "run/closing.h"
#include "run/finisher.h"
#include "run/interrupts.h"

namespace run {
namespace {

std::atomic<bool> g_interrupted{false};

// Windows calls this on a thread of its own for each console event, so it may
// block while the report is finished.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  int status = 0;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      status = 130;  // as a POSIX shell reports an interrupt
      break;
    case CTRL_CLOSE_EVENT:
      status = 143;  // the window is going away: like a termination request
      break;
    default:
      return FALSE;  // log-off and shut-down reach services only
  }
  // The window is going away: nobody is left to press Enter.
  if (event == CTRL_CLOSE_EVENT) WindowClosing();
  // Asked twice, or the run is over and only waits to close: leave now.
  if (g_interrupted.exchange(true) || WaitingToClose()) {
    platform::KillRunningProgramsForGood();
    platform::RemovePartialOutputs();
    platform::Exit(status);
  }
  FinishAndExit(record::Ending::Kind::kInterrupted, "\nOops..progress interrupted, quit.", status);
  // The main flow is finishing the report and will end the process. Closing
  // the window ends it as soon as this returns, so wait for the main flow
  // there (Windows allows a few seconds).
  if (event == CTRL_CLOSE_EVENT) ::Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void HandleInterrupts() { ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

}  // namespace run
