// The diagnostic command runner: runs one of the operating system's network
// commands (ping, traceroute, dig, ...) and records it as a report section.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "probes/run_context.h"
#include "record/section.h"

namespace probes {

// Runs `cmdname` (looked up on PATH) with `arg`, each element one argument,
// and waits for it to end; no time limit.
CmdResult doCmd(const RunContext& ctx, const std::string& cmdname, const std::vector<std::string>& arg);

// A command's finding in two steps, for commands that run side by side: the
// start (its `section`, the command line) goes in when the command starts,
// in the order of the report; the end completes it in place.
size_t StartCommandFinding(const RunContext& ctx, record::Section section, const std::string& cmdname,
                           const std::vector<std::string>& arg);
void EndCommandFinding(const RunContext& ctx, size_t at, CmdResult r);

// Records the command as a finding: added when it starts, completed with its
// exit status and output (raw, and as UTF-8 by platform::CommandOutputToUtf8)
// when it ends. Its text section: the banner of `section`, the line
// "Command => cmdname args...", "Command Failed => error" when the command
// failed, then the output on a line of its own, with an empty line after it.
// Prints nothing and never fails.
void doCmdTest(const RunContext& ctx, record::Section section, const std::string& cmdname,
               const std::vector<std::string>& arg);

}  // namespace probes
