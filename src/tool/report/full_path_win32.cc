#include <windows.h>

#include "base/win32_util.h"
#include "report/finish.h"

namespace report {

std::string FullPath(const std::string& path) {
  const std::wstring wpath = base::win32::Widen(path);
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetFullPathNameW(wpath.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return path;
    if (n < full.size()) {
      full.resize(n);
      return base::win32::Narrow(full);
    }
    full.resize(n);  // n counts the terminating null here
  }
}

}  // namespace report
