// The diagnostic command runner: runs one of the operating system's network
// commands (ping, traceroute, dig, ...) and records it as a report section.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace probes {

struct [[nodiscard]] CmdResult {
  std::string output;  // standard output and error together, as written
  base::Error err;     // start failure, "exit status N", or empty
};

// Runs `cmdname` (looked up on PATH) with `arg`, each element one argument,
// and waits for it to end; no time limit.
CmdResult doCmd(const std::string& cmdname, const std::vector<std::string>& arg);

// The opening of a command's section: the banner `testname` and the line
// "Command => cmdname args...".
std::string CmdSectionHead(std::string_view testname, const std::string& cmdname, const std::vector<std::string>& arg);

// The rest of the section once the command has ended: "Command Failed =>
// error" when it failed, then its output as UTF-8
// (platform::CommandOutputToUtf8) on a line of its own, with an empty line
// after it.
std::string CmdSectionTail(CmdResult r);

// Writes a section into the report buffer: the banner `testname`, the line
// "Command => cmdname args...", "Command Failed => error" when the command
// failed, then its output as UTF-8 (platform::CommandOutputToUtf8) on a
// line of its own, with an empty line after it.
// Prints nothing and never fails.
void doCmdTest(std::string_view testname, const std::string& cmdname, const std::vector<std::string>& arg);

}  // namespace probes
