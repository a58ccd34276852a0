// The programs that RunProcess is running right now, so that a run that ends
// early (watchdog, interrupt) can end them too instead of leaving a hung
// diagnostic command behind.
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

// Ends every program registered below, at once (SIGKILL on POSIX). Safe from
// any thread, also while RunProcess is waiting on the program.
void KillRunningPrograms();

// For the end of the process: ends every program registered, like
// KillRunningPrograms, and from then on ends each program at once when it is
// registered. Commands started side by side may still be starting while the
// run ends; none of them may outlive it.
void KillRunningProgramsForGood();

// Registers how to end one running program for the lifetime of the object.
// RunProcess makes one after the program started and destroys it before it
// reaps the program, so that the kill never reaches a recycled process id.
class RunningProgram {
 public:
  explicit RunningProgram(std::function<void()> kill);
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

 private:
  uint64_t id_;
};

}  // namespace platform
