/*
 * Reads files on POSIX by absolute offset with pread, so no shared file position moves and
 * concurrent reads do not interfere. Opening uses close-on-exec, sizes come from fstat or stat,
 * and failures carry the system's text through ErrnoError.
 */
#include <fcntl.h>
#include <sys/stat.h>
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
    // pread may return fewer bytes than asked, so the loop goes on from offset + done.
    ssize_t n = ::pread(fd_, buf.data() + done, buf.size() - done, offset + static_cast<int64_t>(done));
    if (n < 0) {
      // A signal interrupted the call before anything was read; the same read is tried again.
      if (errno == EINTR) continue;
      return {done, ErrnoError("read", errno)};
    }
    // Zero bytes means the end of the file: the bytes read so far come back with ErrEOF.
    if (n == 0) return {done, ErrEOF()};
    done += static_cast<size_t>(n);
  }
  return {done, Error()};
}

Result<int64_t> FileReaderAt::Size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return ErrnoError("", errno);
  return static_cast<int64_t>(st.st_size);
}

Result<std::unique_ptr<FileReaderAt>> OpenFileReaderAt(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ErrnoError("open " + path, errno);
  return std::make_unique<FileReaderAt>(fd);
}

Result<int64_t> FileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return ErrnoError("stat " + path, errno);
  return static_cast<int64_t>(st.st_size);
}

}  // namespace base
