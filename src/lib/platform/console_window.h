// Whether the console is a window of the program's own: on Windows, a
// double-clicked program (or one started from a shortcut) gets a console
// window that holds it alone and closes the moment it ends, before anyone
// could read what it printed. A program started from a shell (cmd,
// PowerShell, a pipe) shares the shell's console and ends as usual.
//
// The environment variable KORVANIX_CONSOLE_WINDOW forces the answer, for
// tests on every system: "own" or "shared". Any other value is ignored.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Decided once, on the first call (before any command runs, so that no
// other process is attached to the console yet); the same answer afterwards.
bool ConsoleIsOwnWindow();

// What the system alone says: on Windows, whether GetConsoleProcessList
// counts this process and no other; elsewhere never.
bool DetectOwnConsoleWindow();

// The forced answer of a KORVANIX_CONSOLE_WINDOW value (see above).
std::optional<bool> ForcedOwnWindow(std::string_view value);

// Reads one line that the user typed on standard input, in UTF-8 and without
// its line end. Nothing at the end of the input (or when the window is being
// closed).
std::optional<std::string> ReadInputLine();

}  // namespace platform
