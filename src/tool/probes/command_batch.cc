#include "probes/command_batch.h"

#include <thread>

#include "platform/progress.h"
#include "probes/command_runner.h"

namespace probes {

void RunCommandsSideBySide(const RunContext& ctx, const std::vector<CmdSpec>& cmds) {
  if (cmds.empty()) return;
  std::vector<std::string> names;
  for (const CmdSpec& c : cmds) names.push_back(c.cmdname);
  platform::CommandsProgress progress(names);

  // Every finding goes in before any command starts, in list order: the
  // report keeps that order whichever command ends first, and a run that
  // ends early shows each command still running by its banner and command
  // line.
  std::vector<size_t> at;
  at.reserve(cmds.size());
  for (const CmdSpec& c : cmds) {
    at.push_back(StartCommandFinding(ctx, c.section, c.cmdname, c.arg));
    if (!c.family.empty())
      ctx.recorder.Edit<record::Command>(at.back(), [&](record::Command& r) { r.family = c.family; });
  }

  std::vector<std::thread> threads;
  threads.reserve(cmds.size());
  for (size_t i = 0; i < cmds.size(); ++i) {
    threads.emplace_back([i, &ctx, &cmds, &at, &progress] {
      CmdResult r = doCmd(ctx, cmds[i].cmdname, cmds[i].arg);
      progress.Finished(i);
      EndCommandFinding(ctx, at[i], std::move(r));
    });
  }
  for (std::thread& t : threads) t.join();
}

}  // namespace probes
