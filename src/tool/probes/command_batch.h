// The commands of one step (the pings, the route trace and the name lookup
// before a transfer) run side by side: the step takes as long as its slowest
// command instead of the sum of them all. The report does not change: each
// command's section is written whole, in the order of the list.
#pragma once

#include <string>
#include <vector>

#include "probes/run_context.h"
#include "record/section.h"

namespace probes {

struct CmdSpec {
  record::Section section;       // the tool whose output the section holds
  std::string cmdname;           // the program, looked up on PATH
  std::vector<std::string> arg;  // one element per argument
  std::string family;            // record::Command::family
};

// Starts every command of `cmds` at once and returns when all have ended,
// having recorded their findings (as doCmdTest records one) in list order:
// each is added before any command starts and completed when its command
// ends, so a run that ends early shows the finished ones whole and, for each
// command still running, its banner and command line.
void RunCommandsSideBySide(const RunContext& ctx, const std::vector<CmdSpec>& cmds);

}  // namespace probes
