#include "platform/running_programs.h"

#include <map>
#include <mutex>
#include <utility>

namespace platform {
namespace {

struct Registry {
  std::mutex mu;
  uint64_t next_id = 0;                             // guarded by mu
  std::map<uint64_t, std::function<void()>> kills;  // guarded by mu
  bool for_good = false;                            // guarded by mu
};

// Process-wide because the interrupt handler and the watchdog kill these
// programs from their own threads while the probes wait on them.
Registry& Programs() {
  static Registry* r = new Registry();  // used by threads that outlive main's statics
  return *r;
}

}  // namespace

void KillRunningPrograms() {
  Registry& r = Programs();
  std::lock_guard<std::mutex> lock(r.mu);
  for (auto& [id, kill] : r.kills) kill();
}

void KillRunningProgramsForGood() {
  Registry& r = Programs();
  std::lock_guard<std::mutex> lock(r.mu);
  r.for_good = true;
  for (auto& [id, kill] : r.kills) kill();
}

RunningProgram::RunningProgram(std::function<void()> kill) {
  Registry& r = Programs();
  std::lock_guard<std::mutex> lock(r.mu);
  id_ = r.next_id++;
  if (r.for_good) {
    kill();
    return;
  }
  r.kills.emplace(id_, std::move(kill));
}

RunningProgram::~RunningProgram() {
  Registry& r = Programs();
  std::lock_guard<std::mutex> lock(r.mu);
  r.kills.erase(id_);
}

}  // namespace platform
