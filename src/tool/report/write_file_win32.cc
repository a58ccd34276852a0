/*
 * Windows versions of the report's file helpers. WriteFileAtomic writes to a temporary beside the
 * target, flushes it, closes it, then moves it over the target; every failure deletes the
 * temporary. FullPath asks for the absolute path and grows its buffer until it fits.
 */
#include <windows.h>

#include <algorithm>

#include "base/random_id.h"
#include "base/win32_util.h"
#include "report/finish.h"

namespace report {

// Windows has no permission bits of this kind: `mode` is ignored and the file
// gets the directory's inherited access rights, as any new file does.
base::Error WriteFileAtomic(const std::string& path, std::string_view content, unsigned /*mode*/) {
  using base::win32::UniqueHandle;
  using base::win32::WinError;
  const std::wstring wpath = base::win32::Widen(path);
  const std::wstring wtmp = base::win32::Widen(path + ".part-" + base::RandomId());
  // CREATE_NEW fails if the temporary already exists, and share mode 0 keeps other handles out
  // while writing.
  UniqueHandle h(::CreateFileW(wtmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return WinError("open " + path, ::GetLastError());
  size_t done = 0;
  while (done < content.size()) {
    // WriteFile takes a DWORD count, so each call writes at most 2^30 bytes: 3 GiB of content
    // takes three calls.
    DWORD want = static_cast<DWORD>(std::min<size_t>(content.size() - done, 1u << 30));
    DWORD n = 0;
    if (!::WriteFile(h.get(), content.data() + done, want, &n, nullptr)) {
      DWORD e = ::GetLastError();
      h.reset();
      ::DeleteFileW(wtmp.c_str());
      return WinError("write " + path, e);
    }
    done += n;
  }
  if (!::FlushFileBuffers(h.get())) {
    DWORD e = ::GetLastError();
    h.reset();
    ::DeleteFileW(wtmp.c_str());
    return WinError("write " + path, e);
  }
  // Closed before the move, as the file was opened with no sharing.
  h.reset();
  // WRITE_THROUGH returns only once the move has been flushed to disk.
  if (!::MoveFileExW(wtmp.c_str(), wpath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DWORD e = ::GetLastError();
    ::DeleteFileW(wtmp.c_str());
    return WinError("rename " + path, e);
  }
  return base::Error();
}

std::string FullPath(const std::string& path) {
  const std::wstring wpath = base::win32::Widen(path);
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetFullPathNameW(wpath.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    // On failure the input path comes back unchanged.
    if (n == 0) return path;
    // Success returns the length without the terminating null. With a 260-character buffer and a
    // 300-character path, the first call returns 301, and the retry with 301 returns 300.
    if (n < full.size()) {
      full.resize(n);
      return base::win32::Narrow(full);
    }
    full.resize(n);  // n counts the terminating null here
  }
}

}  // namespace report
