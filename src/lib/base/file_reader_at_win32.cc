#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>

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
      return {done, win32::WinError("read", e)};
    }
    if (got == 0) return {done, ErrEOF()};
    done += got;
  }
  return {done, Error()};
}

Result<int64_t> FileReaderAt::Size() const {
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd_));
  LARGE_INTEGER size{};
  if (h == INVALID_HANDLE_VALUE) return ErrInvalidArgument();
  if (!::GetFileSizeEx(h, &size)) return win32::WinError("", ::GetLastError());
  return static_cast<int64_t>(size.QuadPart);
}

Result<std::unique_ptr<FileReaderAt>> OpenFileReaderAt(const std::string& path) {
  // FILE_SHARE_DELETE as well: the upload does not stop another program from
  // renaming or replacing the file meanwhile, as on POSIX.
  HANDLE h =
      ::CreateFileW(win32::Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win32::WinError("open " + path, ::GetLastError());
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(h);
    return ErrnoError("open " + path, errno);
  }
  return std::make_unique<FileReaderAt>(fd);
}

Result<int64_t> FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(win32::Widen(path).c_str(), GetFileExInfoStandard, &data))
    return win32::WinError("stat " + path, ::GetLastError());
  return static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

}  // namespace base
