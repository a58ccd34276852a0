/*
 * Gives the POSIX side of startup: the console needs no setup, the executable's directory comes
 * from /proc/self/exe, and the arguments are copied as they are.
 */
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/startup.h"

namespace platform {

void SetUpConsole() {}

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

std::string ExecutableDir(const char* argv0) {
  char buf[PATH_MAX];
  // readlink adds no terminator, so only its n bytes are used. If it fails, argv0 is used instead,
  // and a path with no slash gives ".".
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string path = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string(argv0 ? argv0 : "");
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::vector<std::string> CommandLineArgs(int argc, char** argv) { return {argv, argv + argc}; }

void Exit(int status) {
  // _Exit flushes nothing and runs no destructors, so every output stream is flushed first.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace platform
