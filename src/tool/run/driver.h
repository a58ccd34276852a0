// The run driver: options, mode, watchdog, probes, report finishing.
#pragma once

#include <string>
#include <vector>

#include "run/context.h"

namespace run {

// Runs the program for the command line `argv` (program path first) in the
// run context `ctx` and returns the exit status. `ctx` must live until the
// process ends: the watchdog and the interrupt handler finish through it.
int Main(const std::vector<std::string>& argv, const Context& ctx);

}  // namespace run
