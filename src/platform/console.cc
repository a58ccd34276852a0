#include "platform/console.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace platform {
namespace {

std::mutex& ConsoleMutex() {
  static std::mutex* mu = new std::mutex();  // outlives every thread
  return *mu;
}

void Write(FILE* f, std::string_view a, std::string_view b) {
  std::lock_guard<std::mutex> lock(ConsoleMutex());
  std::fwrite(a.data(), 1, a.size(), f);
  std::fwrite(b.data(), 1, b.size(), f);
  std::fflush(f);
}

}  // namespace

void Out(std::string_view text) { Write(stdout, text, {}); }
void OutLine(std::string_view text) { Write(stdout, text, "\n"); }
void ErrLine(std::string_view text) { Write(stderr, text, "\n"); }

}  // namespace platform
