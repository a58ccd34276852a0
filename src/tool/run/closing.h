// The end of a run in a console window of the program's own (see
// platform/console_window.h): that window closes as soon as the program
// ends, so the program says where the report is and waits for Enter first.
#pragma once

#include <string>

namespace run {

// In a console window of the program's own: prints the report file's full
// path (when `report_path` is not empty) and "Press Enter to close this
// window." with its Chinese line, then waits for Enter, the end of the input
// or the window being closed. Elsewhere does nothing.
void WaitBeforeClosing(const std::string& report_path);

// Whether WaitBeforeClosing is waiting: an interrupt then ends the process
// at once, as nothing is left to finish.
bool WaitingToClose();

// The window is being closed: WaitBeforeClosing must not wait any more.
void WindowClosing();

}  // namespace run
