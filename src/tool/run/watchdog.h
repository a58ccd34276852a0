// The run-time watchdog: finishes the report and ends the process when the
// run outlives its time limit.
#pragma once

#include <cstdint>

namespace run {

// Starts the watchdog thread: after `mins` minutes (at once when mins <= 0)
// it appends "\n\nOops..progress timeout!", prints the quit line, finishes
// the report and ends the process with status -1.
void gotick(int64_t mins);

// True once the watchdog's time is up, even if its thread has not run yet.
// The main flow checks it before finishing, so that a run that outlived its
// limit always ends as a time-out, whichever thread gets there first.
bool WatchdogExpired();

// Finishes the report as the watchdog does and ends the process with -1.
[[noreturn]] void TimeOut();

}  // namespace run
