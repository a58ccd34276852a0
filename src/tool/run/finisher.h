// Who finishes the report, and how the process ends.
//
// The report is finished once per process. The main flow finishes it when
// the run ends; the watchdog and the interrupt handler finish it early and
// end the process. All of them go through the record's lock, held from the
// last write through finishing, so the report is never taken twice, never
// torn, and nothing of the main flow lands after a time-out line.
#pragma once

#include <string>
#include <string_view>

#include "record/record.h"
#include "run/context.h"

namespace run {

// Names the run that finishing works on. Called once, before the watchdog
// or the interrupt handler starts: they finish it from their own threads,
// which is why the run is reachable from here and not only passed down.
// `run` must live until the process ends.
void FinishRunOf(const Context* run);

// The main flow's finishing at the end of a run: finishes the report when
// the record holds a finding and nobody has finished it yet. Returns the
// report file's full path, empty when no file was written.
std::string FinishFromMain();

// Ends the finishing for good: neither the watchdog nor an interrupt finishes
// a report after this (the run is over and only waits to close).
void NoMoreFinishing();

// Records the run's `ending` (its closing line in the text, after the figures
// of a download body in flight; commands still running show their command
// line), prints `console_line` and a line break, finishes the report, removes
// partial output files and ends the process with `status`, all while holding
// the record's lock; in a console window of the program's own it first waits
// for Enter (see closing.h). When the main flow has already finished the
// report, returns without doing anything (the main flow is about to end the
// process).
void FinishAndExit(record::Ending::Kind ending, std::string_view console_line, int status);

}  // namespace run
