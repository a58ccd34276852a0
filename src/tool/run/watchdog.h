// The run-time watchdog and the interrupt handler: both finish the report and
// end the process when the run must stop early.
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

// Takes over the user's interrupts (on POSIX, SIGINT and SIGTERM, blocked in
// the calling thread, so call it before any other thread starts, and taken by
// a thread of their own; on Windows, Ctrl-C, Ctrl-Break and closing the
// console window). The first finishes the report like the watchdog does,
// with "interrupted" lines, and ends the process with 130 (SIGINT, Ctrl-C,
// Ctrl-Break) or 143 (SIGTERM, window closed); a second one during finishing
// ends the process at once.
void HandleInterrupts();

}  // namespace run
