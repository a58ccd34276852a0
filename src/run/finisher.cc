#include "run/finisher.h"

#include <chrono>

#include "platform/console.h"
#include "platform/partial_outputs.h"
#include "platform/running_programs.h"
#include "platform/startup.h"
#include "record/run_record.h"
#include "report/finish.h"
#include "run/closing.h"

namespace run {
namespace {

// Guarded by the record's lock.
bool g_finished = false;

}  // namespace

std::string FinishFromMain() {
  auto lock = record::rec().Lock();
  record::Record& r = record::rec().RecordLocked();
  if (g_finished || r.empty()) return {};
  g_finished = true;
  r.ending = record::Ending{record::Ending::Kind::kCompleted, std::chrono::system_clock::now(), 0};
  return report::makeReport(r);
}

void NoMoreFinishing() {
  auto lock = record::rec().Lock();
  g_finished = true;
}

void FinishAndExit(record::Ending::Kind ending, std::string_view console_line, int status) {
  auto lock = record::rec().Lock();
  if (g_finished) return;
  g_finished = true;
  record::Record& r = record::rec().RecordLocked();
  r.ending = record::Ending{ending, std::chrono::system_clock::now(), status};
  platform::OutLine(console_line);
  const std::string path = report::makeReport(r);
  // A diagnostic command the main flow is still waiting on (a hung ping)
  // must not outlive the run.
  platform::KillRunningProgramsForGood();
  // A partial -o download must not stay behind.
  platform::RemovePartialOutputs();
  WaitBeforeClosing(path);
  // Leave at once, with the lock still held: the main flow must not write
  // to or finish a report that has been sent.
  platform::Exit(status);
}

}  // namespace run
