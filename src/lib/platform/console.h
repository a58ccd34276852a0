// The console: progress and outcome lines on standard output. Writes are
// whole and flushed at once, so that the lines of the main flow and of the
// watchdog never tear and reach a pipe in the order they were made.
#pragma once

#include <string_view>

namespace platform {

void Out(std::string_view text);      // standard output, as given
void OutLine(std::string_view text);  // standard output, then a line break
void ErrLine(std::string_view text);  // standard error, then a line break

// The live progress line on standard error (see progress.h): drawn in place,
// and erased before any other console output so lines never mix with it.
void ShowProgressLine(std::string_view line);
void ClearProgressLine();
// Erases the progress line and draws none from now on (for the program's
// last lines, which must stay readable while it waits to close).
void EndProgressLines();

}  // namespace platform
