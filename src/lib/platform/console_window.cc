/*
 * Answers whether the console is the program's own window, letting an exact variable value
 * override the system's detection.
 */
#include "platform/console_window.h"

#include <cstdlib>

namespace platform {

std::optional<bool> ForcedOwnWindow(std::string_view value) {
  if (value == "own") return true;
  if (value == "shared") return false;
  return std::nullopt;
}

bool ConsoleIsOwnWindow() {
  // Evaluated once; later changes to the variable go unseen.
  static const bool own = [] {
    const char* env = std::getenv("KORVANIX_CONSOLE_WINDOW");
    if (std::optional<bool> forced = ForcedOwnWindow(env ? env : ""); forced) return *forced;
    return DetectOwnConsoleWindow();
  }();
  return own;
}

}  // namespace platform
