// Live progress on standard error while a long step runs (a command, a
// download, an upload): one line redrawn in place at most ten times a second
// and erased when the step ends. Shown only when standard error is a
// terminal, so piped output and the report never see it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Whether progress is shown at all (standard error is a terminal).
bool ProgressEnabled();

// Where progress lines go. The progress objects below ask Shown() once, when
// they are made: when it is false they start no thread and never call Show()
// or Clear(). Show() is called from a progress object's own thread.
class ProgressDisplay {
 public:
  virtual ~ProgressDisplay() = default;
  virtual bool Shown() const = 0;
  virtual void Show(std::string_view line) = 0;  // draws `line` in place of the last
  virtual void Clear() = 0;                       // erases the line drawn last
};

// The console's progress line on standard error, shown when ProgressEnabled().
// Lives as long as the process.
ProgressDisplay& ConsoleProgress();

// Progress of a byte transfer. Add() may be called from any thread.
class TransferProgress {
 public:
  // `total` < 0: unknown. `display` must outlive this object.
  TransferProgress(std::string label, int64_t total, ProgressDisplay& display = ConsoleProgress());
  ~TransferProgress();  // erases the line
  TransferProgress(const TransferProgress&) = delete;
  TransferProgress& operator=(const TransferProgress&) = delete;

  void Add(int64_t bytes) {
    if (state_) state_->done.fetch_add(bytes, std::memory_order_relaxed);
  }
  void SetTotal(int64_t total) {
    if (state_) state_->total.store(total, std::memory_order_relaxed);
  }

  struct State {
    std::string label;
    std::atomic<int64_t> done{0};
    std::atomic<int64_t> total{-1};
  };

 private:
  std::shared_ptr<State> state_;  // null when progress is not shown
  class Ticker;
  std::unique_ptr<Ticker> ticker_;
};

// Progress of a running command: its name and the seconds elapsed.
class CommandProgress {
 public:
  explicit CommandProgress(std::string command, ProgressDisplay& display = ConsoleProgress());
  ~CommandProgress();
  CommandProgress(const CommandProgress&) = delete;
  CommandProgress& operator=(const CommandProgress&) = delete;

 private:
  class Ticker;
  std::unique_ptr<Ticker> ticker_;
};

// Progress of commands running side by side: the names of those still
// running and the seconds elapsed. Finished() may be called from any thread.
class CommandsProgress {
 public:
  explicit CommandsProgress(std::vector<std::string> commands, ProgressDisplay& display = ConsoleProgress());
  ~CommandsProgress();
  CommandsProgress(const CommandsProgress&) = delete;
  CommandsProgress& operator=(const CommandsProgress&) = delete;

  // Command `i` of the list has ended.
  void Finished(size_t i);

  struct State {
    std::mutex mu;
    std::vector<std::string> names;  // guarded by mu
    std::vector<bool> running;       // guarded by mu
  };

 private:
  std::shared_ptr<State> state_;  // null when progress is not shown
  class Ticker;
  std::unique_ptr<Ticker> ticker_;
};

// The line commands show, e.g. "Running ping, traceroute, dig  3s": the
// names of `names` whose `running` flag is set, in list order.
std::string FormatRunning(const std::vector<std::string>& names, const std::vector<bool>& running, int64_t seconds);

// The line a transfer shows, e.g. "Downloading  12.0 MiB / 100.0 MiB (12%)  48.2 MiB/s".
std::string FormatTransfer(const std::string& label, int64_t done, int64_t total, double bytes_per_second);

}  // namespace platform
