/*
 * Draws a live progress line for a transfer, one command, or several commands side by side. Each
 * progress object checks its display's Shown() once; if true, it builds a render closure over
 * shared state and hands it to a Ticker. The Ticker's thread calls the closure and Show() every
 * 100 ms, then calls Clear() when the object is destroyed. Add, SetTotal and Finished update that
 * state from other threads, through atomics or the state's mutex. FormatTransfer and FormatRunning
 * only build the text.
 */
#include "platform/progress.h"

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/console.h"
#include "platform/startup.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// Divides by 1024 until the value is below 1024 or the unit is TiB, so larger values stay in TiB.
// For example, 52428800 becomes 51200 KiB and then "50.0 MiB". Whole bytes print with no decimal,
// e.g. "512 B".
std::string HumanBytes(double v) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int u = 0;
  while (v >= 1024 && u < 4) {
    v /= 1024;
    ++u;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, u == 0 ? "%.0f %s" : "%.1f %s", v, units[u]);
  return buf;
}

}  // namespace

// The answer is fixed at the first call, so later changes to standard error are not seen.
bool ProgressEnabled() {
  static const bool enabled = StderrIsTerminal();
  return enabled;
}

namespace {

class ConsoleDisplay final : public ProgressDisplay {
 public:
  bool Shown() const override { return ProgressEnabled(); }
  void Show(std::string_view line) override { ShowProgressLine(line); }
  void Clear() override { ClearProgressLine(); }
};

}  // namespace

ProgressDisplay& ConsoleProgress() {
  static ConsoleDisplay* display = new ConsoleDisplay();  // outlives every thread
  return *display;
}

// Only a positive total adds the total and a percentage, so a total of -1 or 0 never divides. The
// percentage uses integer division: 512*100/2048 gives 25.
std::string FormatTransfer(const std::string& label, int64_t done, int64_t total, double bytes_per_second) {
  std::string line = label + "  " + HumanBytes(static_cast<double>(done));
  if (total > 0) {
    line += " / " + HumanBytes(static_cast<double>(total));
    line += " (" + std::to_string(done * 100 / total) + "%)";
  }
  line += "  " + HumanBytes(bytes_per_second) + "/s";
  return line;
}

// Walks both vectors only up to the shorter one's length. Commas go only between shown names. If
// none are running, the line is "Running" followed by spaces and the seconds.
std::string FormatRunning(const std::vector<std::string>& names, const std::vector<bool>& running, int64_t seconds) {
  std::string line = "Running ";
  bool first = true;
  for (size_t i = 0; i < names.size() && i < running.size(); ++i) {
    if (!running[i]) continue;
    if (!first) line += ", ";
    line += names[i];
    first = false;
  }
  return line + "  " + std::to_string(seconds) + "s";
}

// Redraws a line from `render` on `display` every 100 ms on its own thread
// until destroyed, then erases it.
class Ticker {
 public:
  // The thread starts in the body, after every member exists, because Run() uses mu_, cv_ and
  // stop_.
  Ticker(ProgressDisplay& display, std::function<std::string()> render)
      : display_(display), render_(std::move(render)) {
    thread_ = std::thread([this] { Run(); });
  }
  // stop_ is set under the lock so Run's wait cannot miss it, and the notify ends the wait early.
  // Joining before Clear() ensures no Show() lands after the erase.
  ~Ticker() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
    display_.Clear();
  }

 private:
  // A timed-out wait with stop_ still false means a redraw. Render and Show run while holding mu_,
  // so the destructor waits for a draw in progress. The first draw comes only after 100 ms.
  void Run() {
    std::unique_lock<std::mutex> lock(mu_);
    while (!cv_.wait_for(lock, kRedrawInterval, [this] { return stop_; })) display_.Show(render_());
  }

  ProgressDisplay& display_;
  std::function<std::string()> render_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;  // guarded by mu_
  std::thread thread_;
};

// These subclasses complete the header's nested Ticker types here, which is why each destructor is
// defaulted in this file.
class TransferProgress::Ticker : public platform::Ticker {
  using platform::Ticker::Ticker;
};
class CommandProgress::Ticker : public platform::Ticker {
  using platform::Ticker::Ticker;
};
class CommandsProgress::Ticker : public platform::Ticker {
  using platform::Ticker::Ticker;
};

// When the display is not shown, state_ stays null, and Add and SetTotal then do nothing.
TransferProgress::TransferProgress(std::string label, int64_t total, ProgressDisplay& display) {
  if (!display.Shown()) return;
  state_ = std::make_shared<State>();
  state_->label = std::move(label);
  state_->total = total;
  struct Rate {
    Clock::time_point t = Clock::now();
    int64_t bytes = 0;
    double rate = 0;
  };
  // Rate lives in the mutable closure and is touched only by the ticker thread. It is resampled
  // only after at least 0.5 s, for example 24 MiB over 0.5 s gives 48 MiB/s. Until the first
  // sample, the rate reads 0.
  ticker_ = std::make_unique<Ticker>(display, [s = state_, r = Rate{}]() mutable {
    const int64_t done = s->done.load(std::memory_order_relaxed);
    const auto now = Clock::now();
    const double secs = std::chrono::duration<double>(now - r.t).count();
    if (secs >= 0.5) {  // a rate over the last half second or so
      r.rate = static_cast<double>(done - r.bytes) / secs;
      r.t = now;
      r.bytes = done;
    }
    return FormatTransfer(s->label, done, s->total.load(std::memory_order_relaxed), r.rate);
  });
}

TransferProgress::~TransferProgress() = default;

CommandProgress::CommandProgress(std::string command, ProgressDisplay& display) {
  if (!display.Shown()) return;
  ticker_ = std::make_unique<Ticker>(display, [command = std::move(command), start = Clock::now()] {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
    return FormatRunning({command}, {true}, secs);
  });
}

CommandProgress::~CommandProgress() = default;

CommandsProgress::CommandsProgress(std::vector<std::string> commands, ProgressDisplay& display) {
  if (!display.Shown()) return;
  state_ = std::make_shared<State>();
  state_->running.assign(commands.size(), true);
  state_->names = std::move(commands);
  // The names and flags are read under s->mu because Finished() writes them from other threads.
  ticker_ = std::make_unique<Ticker>(display, [s = state_, start = Clock::now()] {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
    std::lock_guard<std::mutex> lock(s->mu);
    return FormatRunning(s->names, s->running, secs);
  });
}

CommandsProgress::~CommandsProgress() = default;

// Does nothing when progress is not shown or `i` is past the list.
void CommandsProgress::Finished(size_t i) {
  if (!state_) return;
  std::lock_guard<std::mutex> lock(state_->mu);
  if (i < state_->running.size()) state_->running[i] = false;
}

}  // namespace platform
