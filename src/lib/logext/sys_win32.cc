#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "base/win32_util.h"
#include "logext/sys.h"

namespace logext::sys {

std::tm LocalTm(std::time_t t) {
  std::tm tm{};
  ::localtime_s(&tm, &t);
  return tm;
}

std::string StackTrace(size_t max_bytes) {
  // Without debug symbols at hand, each frame is its module and offset
  // ("korvanix.exe+0x1a2b3"), which a developer resolves with the build's
  // map or debug file.
  void* frames[256];
  const USHORT n = ::RtlCaptureStackBackTrace(0, 256, frames, nullptr);
  std::string out;
  for (USHORT i = 0; i < n; ++i) {
    if (i > 0) out.push_back('\n');
    HMODULE module = nullptr;
    wchar_t name[MAX_PATH] = L"?";
    if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             static_cast<LPCWSTR>(frames[i]), &module)) {
      DWORD len = ::GetModuleFileNameW(module, name, MAX_PATH);
      std::wstring path(name, len);
      out += base::win32::Narrow(path.substr(path.find_last_of(L"\\/") + 1));
    } else {
      out += "?";
    }
    char offset[32];
    std::snprintf(
        offset, sizeof offset, "+0x%llx",
        static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(frames[i]) - reinterpret_cast<uintptr_t>(module)));
    out += offset;
    if (out.size() >= max_bytes) break;
  }
  if (out.size() > max_bytes) out.resize(max_bytes);
  return out;
}

}  // namespace logext::sys
