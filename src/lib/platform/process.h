// Running a program and capturing what it prints.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace platform {

struct [[nodiscard]] ProcessResult {
  // Standard output and standard error together, in the order the program
  // wrote them (both go to one pipe). Empty when the program did not start.
  std::string output;
  // Empty when the program ran and exited with code 0. Otherwise the start
  // failure, "exit status N" for a non-zero exit code, or "signal: NAME"
  // when a signal ended it.
  base::Error err;
};

// Runs `program`, looked up on PATH unless it holds a "/", with `args` as its
// arguments, each passed as one argument word (no shell is involved).
// Standard input is /dev/null. Blocks until the program has exited and every
// holder of its output pipe has closed it; there is no time limit. The child
// starts with no signal blocked and default signal dispositions, so an
// interrupt from the terminal reaches it even while this process holds
// SIGINT/SIGTERM blocked for its own handler thread; it inherits no file
// descriptor besides 0, 1 and 2.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args);

}  // namespace platform
