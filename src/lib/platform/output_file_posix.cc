#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>

#include "base/encoding.h"
#include "platform/output_file.h"
#include "platform/partial_outputs.h"
#include "platform/unique_fd_posix.h"

namespace platform {
namespace {

base::Error WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::ErrnoError("write " + path, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Writes through to a file that is not replaced: a device or a pipe.
class DirectFile final : public OutputFile {
 public:
  DirectFile(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  base::Error Write(std::string_view data) override { return WriteAll(fd_.get(), data, path_); }
  base::Error Commit() override {
    if (fd_.reset() != 0) return base::ErrnoError("close " + path_, errno);
    return {};
  }

 private:
  UniqueFd fd_;
  std::string path_;
};

// A temporary file beside the target, renamed over it on Commit.
class ReplacingFile final : public OutputFile {
 public:
  ReplacingFile(UniqueFd fd, std::string temp, std::string path, Durability durability)
      : fd_(std::move(fd)), temp_(std::move(temp)), path_(std::move(path)), durability_(durability) {}
  ~ReplacingFile() override {
    if (!committed_) {
      fd_.reset();
      ::unlink(temp_.c_str());
      ForgetPartialOutput(temp_);
    }
  }
  base::Error Write(std::string_view data) override { return WriteAll(fd_.get(), data, path_); }
  base::Error Commit() override {
    // The data reaches the disk before the name does: without it a crash
    // soon after the rename can leave `path` empty on file systems that
    // write names ahead of data, and the old file is gone too.
    if (durability_ == Durability::kFlushed && ::fsync(fd_.get()) != 0) {
      return base::ErrnoError("write " + path_, errno);
    }
    // close() can report a delayed write error (NFS, quota): check it.
    if (fd_.reset() != 0) return base::ErrnoError("close " + path_, errno);
    base::Error err = FinishPartialOutput(temp_, [this]() -> base::Error {
      if (::rename(temp_.c_str(), path_.c_str()) != 0) return base::ErrnoError("rename " + path_, errno);
      return {};
    });
    if (err.ok()) committed_ = true;
    return err;
  }

 private:
  UniqueFd fd_;
  std::string temp_;
  std::string path_;
  Durability durability_;
  bool committed_ = false;
};

// The kernel's protected-symlinks rule, kept whatever the system's setting:
// in a folder that everyone may write to and whose sticky bit is set (/tmp),
// a symbolic link is followed only when it belongs to the user or to the
// folder's owner. Anyone else may have planted it there to point at a device
// or another user's file.
base::Error CheckLinkInSharedFolder(const std::string& path) {
  struct stat link;
  if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return {};
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  struct stat folder;
  if (::stat(dir.c_str(), &folder) != 0) return base::ErrnoError("open " + path, errno);
  const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  if (!shared || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid) return {};
  return base::Error::New(
      "open " + path + ": a symbolic link of another user in a shared folder (sticky, world-writable); not followed");
}

}  // namespace

void RemoveFileQuietly(const std::string& path) { (void)::unlink(path.c_str()); }

base::Result<std::unique_ptr<OutputFile>> OutputFile::Create(const std::string& path, Durability durability) {
  if (path.empty()) return base::ErrnoError("open " + path, ENOENT);
  if (base::Error err = CheckLinkInSharedFolder(path); err.failed()) return err;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return base::ErrnoError("open " + path, EISDIR);
    if (!S_ISREG(st.st_mode)) {
      int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      if (fd < 0) return base::ErrnoError("open " + path, errno);
      return std::unique_ptr<OutputFile>(new DirectFile(UniqueFd(fd), path));
    }
  }

  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  // Shortened so that the temporary name stays within the name length limit.
  std::string base = (slash == std::string::npos ? path : path.substr(slash + 1)).substr(0, 200);
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::array<unsigned char, 6> raw{};
    base::CryptoRandom(raw);
    std::string suffix = base::HexLower(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
    std::string temp = dir + "." + base + ".part-" + suffix;
    // 0666: the umask narrows it as for any new file; downloaded content is
    // data, never a program.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      UniqueFd owned(fd);
      if (base::Error err = TrackPartialOutput(temp); err.failed()) {
        ::unlink(temp.c_str());
        return err;
      }
      return std::unique_ptr<OutputFile>(new ReplacingFile(std::move(owned), temp, path, durability));
    }
    if (errno != EEXIST) return base::ErrnoError("open " + path, errno);
  }
  return base::ErrnoError("open " + path, EEXIST);
}

}  // namespace platform
