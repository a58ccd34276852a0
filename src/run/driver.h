// The run driver: options, mode, watchdog, probes, report finishing.
#pragma once

#include <string>
#include <vector>

namespace run {

// Runs the program for the command line `argv` (program path first) and
// returns the exit status. Settings must be installed before.
int Main(const std::vector<std::string>& argv);

}  // namespace run
