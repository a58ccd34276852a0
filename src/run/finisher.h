// Who finishes the report, and how the process ends.
//
// The report is finished once per process. The main flow finishes it when
// the run ends; the watchdog and the interrupt handler finish it early and
// end the process. All of them go through the report buffer's lock, held
// from the last append through finishing, so the report is never taken
// twice, never torn, and nothing of the main flow lands after a time-out line.
#pragma once

#include <string>
#include <string_view>

namespace run {

// The main flow's finishing at the end of a run: finishes the report when
// the buffer holds text and nobody has finished it yet. Returns the report
// file's full path, empty when no file was written.
std::string FinishFromMain();

// Ends the finishing for good: neither the watchdog nor an interrupt finishes
// a report after this (the run is over and only waits to close).
void NoMoreFinishing();

// Appends the sections held back for order (report/pending_text.h), the
// figures of a download body in flight (if any) and `report_line` to the
// buffer, prints `console_line` and a line break, finishes the report,
// removes partial output files and ends the process with `status`, all while
// holding the buffer's lock; in a console window of the program's own it
// first waits for Enter (see closing.h). When the main flow has already
// finished the report,
// returns without doing anything (the main flow is about to end the process).
void FinishAndExit(std::string_view report_line, std::string_view console_line, int status);

}  // namespace run
