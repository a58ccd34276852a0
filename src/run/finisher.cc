#include "run/finisher.h"

#include "platform/console.h"
#include "platform/running_programs.h"
#include "platform/startup.h"
#include "report/buffer.h"
#include "report/finish.h"

namespace run {
namespace {

// Guarded by the report buffer's lock.
bool g_finished = false;

}  // namespace

void FinishFromMain() {
  auto lock = report::buf().Lock();
  if (g_finished || report::buf().TextLocked().empty()) return;
  g_finished = true;
  report::makeReport(report::buf().TextLocked());
}

void FinishAndExit(std::string_view report_line, std::string_view console_line, int status) {
  auto lock = report::buf().Lock();
  if (g_finished) return;
  g_finished = true;
  report::buf().AppendLocked(report_line);
  platform::OutLine(console_line);
  report::makeReport(report::buf().TextLocked());
  // A diagnostic command the main flow is still waiting on (a hung ping)
  // must not outlive the run.
  platform::KillRunningPrograms();
  // Leave at once, with the lock still held: the main flow must not append
  // to or finish a report that has been sent.
  platform::Exit(status);
}

}  // namespace run
