// The command runner's second guard against a host that would be read as an
// option: the diagnostic commands take the host as their last argument, and
// a word beginning with "-" there makes dig read a file or ping change
// its mode. The callers refuse such hosts first; this catches any that slip
// through.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace probes {

// An error when the last argument (the host) begins with "-"; none
// otherwise, also for no arguments.
base::Error CheckHostArgument(const std::vector<std::string>& arg);

}  // namespace probes
