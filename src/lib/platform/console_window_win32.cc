#include <windows.h>

#include <cstdio>

#include "base/win32_util.h"
#include "platform/console_window.h"

namespace platform {

bool DetectOwnConsoleWindow() {
  // Explorer and shortcuts open a console for the program alone; a shell
  // that started it is attached to its console too. No console at all
  // (started detached) counts 0.
  DWORD ids[2];
  return ::GetConsoleProcessList(ids, 2) == 1;
}

std::optional<std::string> ReadInputLine() {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  std::string line;
  if (in != nullptr && in != INVALID_HANDLE_VALUE && ::GetConsoleMode(in, &mode)) {
    // Typed text comes in UTF-16 from the console itself, whatever its code
    // page: a path or URL with Chinese characters stays intact.
    std::wstring wide;
    for (;;) {
      wchar_t buf[256];
      DWORD n = 0;
      if (!::ReadConsoleW(in, buf, 256, &n, nullptr) || n == 0) {
        if (wide.empty()) return std::nullopt;
        break;
      }
      wide.append(buf, n);
      if (wide.back() == L'\n') break;
    }
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r')) wide.pop_back();
    return base::win32::Narrow(wide);
  }
  // Redirected input: UTF-8 bytes, a line at a time.
  int c;
  while ((c = std::getchar()) != EOF && c != '\n') line.push_back(static_cast<char>(c));
  if (c == EOF && line.empty()) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace platform
