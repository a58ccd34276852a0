#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>

#include "base/win32_util.h"
#include "platform/startup.h"

namespace platform {
namespace {

// What SetUpConsole changed, so that Exit can give it back: the console's
// output code page and the modes lives beyond this process, in the window
// the user goes on typing in. Written once before any other thread starts.
UINT g_saved_output_cp = 0;
DWORD g_saved_stderr_mode = 0;
bool g_stderr_mode_changed = false;
bool g_stderr_vt = false;

bool IsConsole(DWORD which, DWORD* mode) {
  HANDLE h = ::GetStdHandle(which);
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, mode);
}

}  // namespace

void SetUpConsole() {
  // The C runtime would write "\n" as "\r\n" in text mode; the program's
  // console lines are meant byte for byte, whatever they are written to.
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);

  DWORD out_mode = 0;
  DWORD err_mode = 0;
  const bool out_console = IsConsole(STD_OUTPUT_HANDLE, &out_mode);
  const bool err_console = IsConsole(STD_ERROR_HANDLE, &err_mode);
  if (out_console || err_console) {
    // The program writes UTF-8 (the usage text holds Chinese lines); the
    // console would read the bytes in its OEM code page (936, 437, ...).
    const UINT cp = ::GetConsoleOutputCP();
    if (cp != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) g_saved_output_cp = cp;
  }
  if (err_console) {
    // The progress line redraws itself with VT cursor controls, which the
    // console understands only when asked to.
    HANDLE h = ::GetStdHandle(STD_ERROR_HANDLE);
    if (err_mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) {
      g_stderr_vt = true;
    } else if (::SetConsoleMode(h, err_mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
      g_saved_stderr_mode = err_mode;
      g_stderr_mode_changed = true;
      g_stderr_vt = true;
    }
  }
}

bool StderrIsTerminal() { return g_stderr_vt; }

std::string ExecutableDir(const char* argv0) {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) break;
    if (n < buf.size()) {
      buf.resize(n);
      std::string path = base::win32::Narrow(buf);
      size_t sep = path.find_last_of("\\/");
      return sep == std::string::npos ? std::string(".") : path.substr(0, sep);
    }
    buf.resize(buf.size() * 2);  // truncated: try a larger buffer
  }
  std::string path = argv0 ? argv0 : "";
  size_t sep = path.find_last_of("\\/");
  return sep == std::string::npos ? std::string(".") : path.substr(0, sep);
}

std::vector<std::string> CommandLineArgs(int argc, char** argv) {
  // The C runtime's argv is in the ANSI code page, which cannot hold every
  // character a user may type (a file name, a header value); the wide
  // command line can.
  int n = 0;
  wchar_t** wargv = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  if (wargv == nullptr) return {argv, argv + argc};
  std::vector<std::string> args;
  args.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) args.push_back(base::win32::Narrow(wargv[i]));
  ::LocalFree(wargv);
  return args;
}

void Exit(int status) {
  std::fflush(nullptr);
  if (g_saved_output_cp != 0) ::SetConsoleOutputCP(g_saved_output_cp);
  if (g_stderr_mode_changed) ::SetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), g_saved_stderr_mode);
  std::_Exit(status);
}

}  // namespace platform
