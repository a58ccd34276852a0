/*
 * POSIX versions of the logger's system calls: local time through localtime_r, and a stack trace
 * from execinfo's backtrace.
 */
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>

#include "logext/sys.h"

namespace logext::sys {

std::tm LocalTm(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

std::string StackTrace(size_t max_bytes) {
  void* frames[256];
  int n = ::backtrace(frames, 256);
  std::string out;
  char** symbols = ::backtrace_symbols(frames, n);
  for (int i = 0; i < n; ++i) {
    if (i > 0) out.push_back('\n');
    if (symbols != nullptr) {
      out.append(symbols[i]);
    } else {
      char addr[32];
      std::snprintf(addr, sizeof addr, "%p", frames[i]);
      out.append(addr);
    }
    if (out.size() >= max_bytes) break;
  }
  // backtrace_symbols returns a single malloc'd block that holds every string, so one free
  // releases it all; free on null does nothing.
  std::free(symbols);
  if (out.size() > max_bytes) out.resize(max_bytes);
  return out;
}

}  // namespace logext::sys
