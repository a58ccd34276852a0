#include <windows.h>

#include <algorithm>
#include <array>

#include "base/encoding.h"
#include "base/win32_util.h"
#include "platform/output_file.h"
#include "platform/partial_outputs.h"

namespace platform {
namespace {

using base::win32::UniqueHandle;
using base::win32::Widen;
using base::win32::WinError;

base::Error WriteAll(HANDLE h, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    if (!::WriteFile(h, data.data(), want, &n, nullptr)) return WinError("write " + path, ::GetLastError());
    data.remove_prefix(n);
  }
  return {};
}

// Writes through to a file that is not replaced: a device (NUL, CON) or a pipe.
class DirectFile final : public OutputFile {
 public:
  DirectFile(UniqueHandle h, std::string path) : h_(std::move(h)), path_(std::move(path)) {}
  base::Error Write(std::string_view data) override { return WriteAll(h_.get(), data, path_); }
  base::Error Commit() override {
    h_.reset();
    return {};
  }

 private:
  UniqueHandle h_;
  std::string path_;
};

// A temporary file beside the target, moved over it on Commit.
class ReplacingFile final : public OutputFile {
 public:
  ReplacingFile(UniqueHandle h, std::wstring temp, std::string path, Durability durability)
      : h_(std::move(h)), temp_(std::move(temp)), path_(std::move(path)), durability_(durability) {}
  ~ReplacingFile() override {
    if (!committed_) {
      h_.reset();
      ::DeleteFileW(temp_.c_str());
      ForgetPartialOutput(base::win32::Narrow(temp_));
    }
  }
  base::Error Write(std::string_view data) override { return WriteAll(h_.get(), data, path_); }
  base::Error Commit() override {
    // The data reaches the disk before the name does, so that a crash soon
    // after the move leaves the old file or the whole new one.
    const bool flushed = durability_ == Durability::kFlushed;
    if (flushed && !::FlushFileBuffers(h_.get())) return WinError("write " + path_, ::GetLastError());
    h_.reset();
    base::Error err = FinishPartialOutput(base::win32::Narrow(temp_), [this, flushed]() -> base::Error {
      if (!::MoveFileExW(temp_.c_str(), Widen(path_).c_str(),
                         MOVEFILE_REPLACE_EXISTING | (flushed ? MOVEFILE_WRITE_THROUGH : 0)))
        return WinError("rename " + path_, ::GetLastError());
      return {};
    });
    if (err.ok()) committed_ = true;
    return err;
  }

 private:
  UniqueHandle h_;
  std::wstring temp_;
  std::string path_;
  Durability durability_;
  bool committed_ = false;
};

}  // namespace

// The temporary file is opened with FILE_SHARE_DELETE, so the deletion takes
// effect when the ending process closes its handle.
void RemoveFileQuietly(const std::string& path) { (void)::DeleteFileW(Widen(path).c_str()); }

base::Result<std::unique_ptr<OutputFile>> OutputFile::Create(const std::string& path, Durability durability) {
  if (path.empty()) return WinError("open " + path, ERROR_PATH_NOT_FOUND);
  const std::wstring wpath = Widen(path);
  const DWORD attr = ::GetFileAttributesW(wpath.c_str());
  if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY))
    return base::Error::New("open " + path + ": Is a directory");
  {
    // A device or pipe cannot be replaced: write to it directly.
    UniqueHandle h(::CreateFileW(wpath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h.valid() && ::GetFileType(h.get()) != FILE_TYPE_DISK)
      return std::unique_ptr<OutputFile>(new DirectFile(std::move(h), path));
  }

  size_t sep = path.find_last_of("\\/");
  std::string dir = sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
  // Shortened so that the temporary name stays within the name length limit.
  std::string base = (sep == std::string::npos ? path : path.substr(sep + 1)).substr(0, 200);
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::array<unsigned char, 6> raw{};
    base::CryptoRandom(raw);
    std::string suffix = base::HexLower(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
    std::wstring temp = Widen(dir + "." + base + ".part-" + suffix);
    UniqueHandle h(::CreateFileW(temp.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h.valid()) {
      if (base::Error err = TrackPartialOutput(base::win32::Narrow(temp)); err.failed()) {
        h.reset();
        ::DeleteFileW(temp.c_str());
        return err;
      }
      return std::unique_ptr<OutputFile>(new ReplacingFile(std::move(h), std::move(temp), path, durability));
    }
    DWORD e = ::GetLastError();
    if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) return WinError("open " + path, e);
  }
  return WinError("open " + path, ERROR_FILE_EXISTS);
}

}  // namespace platform
