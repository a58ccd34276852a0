/*
 * Serializes all console output behind one mutex and keeps a single progress line on stderr out of
 * the way of ordinary text. ShowProgressLine redraws that line in place and marks it shown. Every
 * Write erases it first, so normal output never lands in the middle of a progress line.
 */
#include "platform/console.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace platform {
namespace {

std::mutex& ConsoleMutex() {
  // Never deleted, so output written during static destruction still finds a lock.
  static std::mutex* mu = new std::mutex();  // outlives every thread
  return *mu;
}

// Guarded by ConsoleMutex(): whether a progress line stands on the terminal.
bool g_progress_shown = false;

void EraseProgressLocked() {
  if (!g_progress_shown) return;
  // A carriage return followed by the ANSI "erase entire line" sequence.
  std::fputs("\r\x1b[2K", stderr);
  std::fflush(stderr);
  g_progress_shown = false;
}

// The lock is held across both pieces, so text and its line break are never split by another
// thread.
void Write(FILE* f, std::string_view a, std::string_view b) {
  std::lock_guard<std::mutex> lock(ConsoleMutex());
  EraseProgressLocked();
  std::fwrite(a.data(), 1, a.size(), f);
  std::fwrite(b.data(), 1, b.size(), f);
  std::fflush(f);
}

}  // namespace

void ShowProgressLine(std::string_view line) {
  std::lock_guard<std::mutex> lock(ConsoleMutex());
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

void Out(std::string_view text) { Write(stdout, text, {}); }
void OutLine(std::string_view text) { Write(stdout, text, "\n"); }
void ErrLine(std::string_view text) { Write(stderr, text, "\n"); }

}  // namespace platform
