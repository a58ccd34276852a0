/*
 * Closes the owned descriptor when destroyed, and reads at a given offset with pread until the
 * buffer is full, since pread may return fewer bytes than asked.
 */
#include <unistd.h>

#include <cerrno>

#include "base/io.h"

namespace base {

FileReaderAt::~FileReaderAt() {
  if (fd_ >= 0) ::close(fd_);
}

ReadResult FileReaderAt::ReadAt(std::span<char> buf, int64_t offset) const {
  size_t done = 0;
  while (done < buf.size()) {
    ssize_t n = ::pread(fd_, buf.data() + done, buf.size() - done, offset + static_cast<int64_t>(done));
    if (n < 0) {
      // An interrupted call read nothing, so it is simply retried at the same position.
      if (errno == EINTR) continue;
      return {done, ErrnoError("read", errno)};
    }
    // End of file returns the bytes read so far with ErrEOF: a 10-byte buffer with 4 bytes left
    // yields {4, EOF}.
    if (n == 0) return {done, ErrEOF()};
    done += static_cast<size_t>(n);
  }
  return {done, Error()};
}

}  // namespace base
