#include "probes/command_batch.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/progress.h"
#include "probes/command_runner.h"
#include "report/buffer.h"
#include "report/pending_text.h"

namespace probes {
namespace {

// What the command threads hand to the writing flow.
struct Results {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::optional<CmdResult>> done;  // guarded by mu
  // Sections already in the report buffer. Changed only while the buffer's
  // lock is held too, so that the held-back text, rendered under that lock,
  // never repeats a section nor misses one.
  size_t written = 0;  // guarded by mu
};

}  // namespace

void doCmdTests(const std::vector<CmdSpec>& cmds) {
  if (cmds.empty()) return;
  Results results;
  results.done.resize(cmds.size());

  std::vector<std::string> names;
  for (const CmdSpec& c : cmds) names.push_back(c.cmdname);
  platform::CommandsProgress progress(names);

  // Lock order: the buffer's lock, then results.mu (the finisher renders
  // with the buffer's lock held).
  report::PendingText pending([&cmds, &results] {
    std::lock_guard<std::mutex> lock(results.mu);
    std::string text;
    for (size_t i = results.written; i < cmds.size(); ++i) {
      text += CmdSectionHead(cmds[i].testname, cmds[i].cmdname, cmds[i].arg);
      if (results.done[i]) text += CmdSectionTail(*results.done[i]);
    }
    return text;
  });

  std::vector<std::thread> threads;
  threads.reserve(cmds.size());
  for (size_t i = 0; i < cmds.size(); ++i) {
    threads.emplace_back([i, &cmds, &results, &progress] {
      CmdResult r = doCmd(cmds[i].cmdname, cmds[i].arg);
      progress.Finished(i);
      {
        std::lock_guard<std::mutex> lock(results.mu);
        results.done[i] = std::move(r);
      }
      results.cv.notify_all();
    });
  }

  for (size_t i = 0; i < cmds.size(); ++i) {
    std::string section = CmdSectionHead(cmds[i].testname, cmds[i].cmdname, cmds[i].arg);
    {
      std::unique_lock<std::mutex> lock(results.mu);
      results.cv.wait(lock, [&] { return results.done[i].has_value(); });
      section += CmdSectionTail(*results.done[i]);
    }
    auto buffer_lock = report::buf().Lock();
    report::buf().AppendLocked(section);
    std::lock_guard<std::mutex> lock(results.mu);
    results.written = i + 1;
  }
  for (std::thread& t : threads) t.join();
}

}  // namespace probes
