// What the program needs from the platform at its start and at its end: the
// executable's directory, the command-line words in UTF-8, a console that
// shows UTF-8, and ending the process.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Prepares standard output and standard error: their bytes go out exactly as
// written (no line-end translation), and a console shows them as UTF-8.
// Call once at the start of main, before any output and any other thread.
void SetUpConsole();

// Whether standard error is a terminal that understands the cursor controls
// of the live progress line.
bool StderrIsTerminal();

// The directory that holds the running program ("." when unknown). `argv0`
// is the fallback when the system cannot tell.
std::string ExecutableDir(const char* argv0);

// The command-line words in UTF-8, the program's name first.
std::vector<std::string> CommandLineArgs(int argc, char** argv);

// Flushes standard output and standard error, gives the console back as
// SetUpConsole found it, and ends the process at once with `status`, running
// no destructors: other threads may still hold the report buffer.
[[noreturn]] void Exit(int status);

}  // namespace platform
