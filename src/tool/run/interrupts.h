// The interrupt handler: finishes the report and ends the process when the
// user stops the run (interrupts_posix.cc, interrupts_win32.cc).
#pragma once

namespace run {

// Takes over the user's interrupts (on POSIX, SIGINT and SIGTERM, blocked in
// the calling thread, so call it before any other thread starts, and taken by
// a thread of their own; on Windows, Ctrl-C, Ctrl-Break and closing the
// console window). The first finishes the report like the watchdog does,
// with "interrupted" lines, and ends the process with 130 (SIGINT, Ctrl-C,
// Ctrl-Break) or 143 (SIGTERM, window closed); a second one during finishing
// ends the process at once.
void HandleInterrupts();

}  // namespace run
