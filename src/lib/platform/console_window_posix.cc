#include <cstdio>

#include "platform/console_window.h"

namespace platform {

// A terminal here belongs to the shell that started the program, or stays
// open after it; no window closes with the program.
bool DetectOwnConsoleWindow() { return false; }

std::optional<std::string> ReadInputLine() {
  std::string line;
  int c;
  while ((c = std::getchar()) != EOF && c != '\n') line.push_back(static_cast<char>(c));
  if (c == EOF && line.empty()) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace platform
