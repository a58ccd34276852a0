#include "run/finisher.h"

#include <chrono>

#include "platform/console.h"
#include "platform/partial_outputs.h"
#include "platform/running_programs.h"
#include "platform/startup.h"
#include "report/finish.h"
#include "run/closing.h"

namespace run {
namespace {

// The state that the watchdog and the interrupt handler need, and so the
// only run state kept here: the run they finish (set before either starts,
// then only read) and whether it was finished (guarded by its record's
// lock).
const Context* g_run = nullptr;
bool g_finished = false;

}  // namespace

void FinishRunOf(const Context* run) { g_run = run; }

std::string FinishFromMain() {
  if (g_run == nullptr) return {};
  record::Recorder& recorder = g_run->probes.recorder;
  auto lock = recorder.Lock();
  record::Record& r = recorder.RecordLocked();
  if (g_finished || r.empty()) return {};
  g_finished = true;
  r.ending = record::Ending{record::Ending::Kind::kCompleted, g_run->probes.now(), 0};
  return report::makeReport(r, g_run->finish);
}

void NoMoreFinishing() {
  if (g_run == nullptr) return;
  auto lock = g_run->probes.recorder.Lock();
  g_finished = true;
}

void FinishAndExit(record::Ending::Kind ending, std::string_view console_line, int status) {
  if (g_run == nullptr) return;
  record::Recorder& recorder = g_run->probes.recorder;
  auto lock = recorder.Lock();
  if (g_finished) return;
  g_finished = true;
  record::Record& r = recorder.RecordLocked();
  r.ending = record::Ending{ending, g_run->probes.now(), status};
  platform::OutLine(console_line);
  const std::string path = report::makeReport(r, g_run->finish);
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
