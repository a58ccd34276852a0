/*
 * POSIX versions of the report's file helpers. WriteFileAtomic writes to a randomly named
 * temporary beside the target, then renames it into place; FullPath resolves a path to its
 * absolute form.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/random_id.h"
#include "report/finish.h"

namespace report {

base::Error WriteFileAtomic(const std::string& path, std::string_view content, unsigned mode) {
  std::string tmp = path + ".part-" + base::RandomId();
  // O_EXCL refuses an existing file of the same name rather than write into it; errors name the
  // target path, not the temporary.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return base::ErrnoError("open " + path, errno);
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return base::ErrnoError("write " + path, e);
    }
    // A short write leaves the rest for the next pass, which starts at `done`.
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return base::ErrnoError("write " + path, e);
  }
  // rename replaces an existing target in one step, so the path holds the old file or the new one
  // whole.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return base::ErrnoError("rename " + path, e);
  }
  return base::Error();
}

std::string FullPath(const std::string& path) {
  char* full = ::realpath(path.c_str(), nullptr);
  // A path that cannot be resolved, such as a missing one, comes back unchanged.
  if (full == nullptr) return path;
  std::string out(full);
  std::free(full);
  return out;
}

}  // namespace report
