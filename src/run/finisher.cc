#include "run/finisher.h"

#include "platform/console.h"
#include "platform/partial_outputs.h"
#include "platform/running_programs.h"
#include "platform/startup.h"
#include "report/buffer.h"
#include "report/finish.h"
#include "report/incomplete_body.h"
#include "report/pending_text.h"
#include "run/closing.h"

namespace run {
namespace {

// Guarded by the report buffer's lock.
bool g_finished = false;

}  // namespace

std::string FinishFromMain() {
  auto lock = report::buf().Lock();
  if (g_finished || report::buf().TextLocked().empty()) return {};
  g_finished = true;
  return report::makeReport(report::buf().TextLocked());
}

void NoMoreFinishing() {
  auto lock = report::buf().Lock();
  g_finished = true;
}

void FinishAndExit(std::string_view report_line, std::string_view console_line, int status) {
  auto lock = report::buf().Lock();
  if (g_finished) return;
  g_finished = true;
  // Sections that commands running side by side have not yet had written
  // (they wait for the ones before them) come first, so the closing line
  // stays last.
  report::buf().AppendLocked(report::PendingTextLocked());
  // How far a download in flight got: a slow link is what support asks about.
  report::buf().AppendLocked(report::IncompleteBodyLines());
  report::buf().AppendLocked(report_line);
  platform::OutLine(console_line);
  const std::string path = report::makeReport(report::buf().TextLocked());
  // A diagnostic command the main flow is still waiting on (a hung ping)
  // must not outlive the run.
  platform::KillRunningProgramsForGood();
  // A partial -o download must not stay behind.
  platform::RemovePartialOutputs();
  WaitBeforeClosing(path);
  // Leave at once, with the lock still held: the main flow must not append
  // to or finish a report that has been sent.
  platform::Exit(status);
}

}  // namespace run
