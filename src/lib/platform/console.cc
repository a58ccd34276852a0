#include "platform/console.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace platform {
namespace {

// The console is the process's own: every thread writes to it (the main flow,
// the progress ticker, the watchdog and the interrupt handler), so its lock
// and the state of its progress line are process-wide.
std::mutex& ConsoleMutex() {
  static std::mutex* mu = new std::mutex();  // outlives every thread
  return *mu;
}

// Guarded by ConsoleMutex(): whether a progress line stands on the terminal.
bool g_progress_shown = false;
// Guarded by ConsoleMutex(): no progress line is drawn any more.
bool g_progress_ended = false;

void EraseProgressLocked() {
  if (!g_progress_shown) return;
  std::fputs("\r\x1b[2K", stderr);
  std::fflush(stderr);
  g_progress_shown = false;
}

void Write(FILE* f, std::string_view a, std::string_view b) {
  std::lock_guard<std::mutex> lock(ConsoleMutex());
  EraseProgressLocked();
  // An empty view may hold a null pointer, which fwrite must not be given
  // even for a count of 0.
  if (!a.empty()) std::fwrite(a.data(), 1, a.size(), f);
  if (!b.empty()) std::fwrite(b.data(), 1, b.size(), f);
  std::fflush(f);
}

}  // namespace

void ShowProgressLine(std::string_view line) {
  std::lock_guard<std::mutex> lock(ConsoleMutex());
  if (g_progress_ended) return;
  std::string s = "\r\x1b[2K";
  s.append(line);
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
  g_progress_shown = true;
}

void ClearProgressLine() {
  std::lock_guard<std::mutex> lock(ConsoleMutex());
  EraseProgressLocked();
}

void EndProgressLines() {
  std::lock_guard<std::mutex> lock(ConsoleMutex());
  EraseProgressLocked();
  g_progress_ended = true;
}

void Out(std::string_view text) { Write(stdout, text, {}); }
void OutLine(std::string_view text) { Write(stdout, text, "\n"); }
void ErrLine(std::string_view text) { Write(stderr, text, "\n"); }

}  // namespace platform
