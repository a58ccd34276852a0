// The commands of one step (the pings, the route trace and the name lookup
// before a transfer) run side by side: the step takes as long as its slowest
// command instead of the sum of them all. The report does not change: each
// command's section is written whole, in the order of the list.
#pragma once

#include <string>
#include <vector>

namespace probes {

struct CmdSpec {
  std::string testname;          // the section's banner
  std::string cmdname;           // the program, looked up on PATH
  std::vector<std::string> arg;  // one element per argument
};

// Starts every command of `cmds` at once and returns when all have ended,
// having written their sections (as doCmdTest writes one) in list order.
// A section is written as soon as it and every one before it are complete.
// Until then it is held back, and a run that ends early takes it in (see
// report/pending_text.h): the sections written so far, then for each
// command still running its banner and command line, as a one-at-a-time
// run shows the command it was waiting on.
void doCmdTests(const std::vector<CmdSpec>& cmds);

}  // namespace probes
