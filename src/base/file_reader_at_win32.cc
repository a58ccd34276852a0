#include <io.h>
#include <windows.h>

#include <algorithm>
#include <climits>

#include "base/io.h"
#include "base/win32_util.h"

namespace base {

FileReaderAt::~FileReaderAt() {
  if (fd_ >= 0) ::_close(fd_);
}

ReadResult FileReaderAt::ReadAt(std::span<char> buf, int64_t offset) const {
  // A read that names its own offset leaves no shared file position to race
  // on, so several threads may read at once, as with pread.
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd_));
  if (h == INVALID_HANDLE_VALUE) return {0, ErrInvalidArgument()};
  size_t done = 0;
  while (done < buf.size()) {
    const uint64_t at = static_cast<uint64_t>(offset) + done;
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
    ov.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD want = static_cast<DWORD>(std::min<size_t>(buf.size() - done, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(h, buf.data() + done, want, &got, &ov)) {
      DWORD e = ::GetLastError();
      if (e == ERROR_HANDLE_EOF) return {done, ErrEOF()};
      return {done, base::win32::WinError("read", e)};
    }
    if (got == 0) return {done, ErrEOF()};
    done += got;
  }
  return {done, Error()};
}

}  // namespace base
