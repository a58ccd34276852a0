// Byte streams: the reader interfaces through which request bodies, upload
// data and files flow, modelled on "read into this span, tell me how much".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace base {

struct [[nodiscard]] ReadResult {
  size_t n = 0;
  Error err;  // ErrEOF() at the end of the stream
};

// A sequential byte stream. Read may return fewer bytes than asked for; it
// returns ErrEOF() (and n == 0) once the stream has ended.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual ReadResult Read(std::span<char> buf) = 0;
};

// A Reader that owns something to release (a file, a connection).
class ReadCloser : public Reader {
 public:
  virtual Error Close() = 0;
};

// Random access reads, safe from several threads at once.
class ReaderAt {
 public:
  virtual ~ReaderAt() = default;
  // Reads up to buf.size() bytes at `offset`; fewer only at the end of the
  // data, where err is ErrEOF().
  virtual ReadResult ReadAt(std::span<char> buf, int64_t offset) const = 0;
};

// Reads until buf is full. ErrEOF() when nothing was read at the end,
// ErrUnexpectedEOF() when the stream ended part-way.
ReadResult ReadFull(Reader& r, std::span<char> buf);

// Reads r to its end, at most `limit` bytes (limit < 0: no limit).
Error ReadAll(Reader& r, std::string& out, int64_t limit = -1);

// Readers over memory and over several readers in a row.
std::unique_ptr<ReadCloser> StringReader(std::string data);
std::unique_ptr<ReadCloser> MultiReader(std::vector<std::unique_ptr<Reader>> parts);

// A ReaderAt over an open file descriptor (pread); owns and closes the fd.
class FileReaderAt final : public ReaderAt {
 public:
  explicit FileReaderAt(int fd) : fd_(fd) {}
  ~FileReaderAt() override;
  FileReaderAt(const FileReaderAt&) = delete;
  FileReaderAt& operator=(const FileReaderAt&) = delete;
  ReadResult ReadAt(std::span<char> buf, int64_t offset) const override;
  int fd() const { return fd_; }
  // The file's size now; the error is the system's text alone.
  Result<int64_t> Size() const;

 private:
  int fd_;
};

// Opens the file at `path` (UTF-8) for reading; the error reads
// "open PATH: reason". The descriptor is not inherited by child processes.
Result<std::unique_ptr<FileReaderAt>> OpenFileReaderAt(const std::string& path);

// The size of the file at `path` without opening it; the error reads
// "stat PATH: reason".
Result<int64_t> FileSize(const std::string& path);

// A Reader over [offset, offset+length) of a ReaderAt, read in order.
class SectionReader final : public Reader {
 public:
  SectionReader(const ReaderAt& src, int64_t offset, int64_t length)
      : src_(src), pos_(offset), end_(offset + length) {}
  ReadResult Read(std::span<char> buf) override;

 private:
  const ReaderAt& src_;
  int64_t pos_;
  int64_t end_;
};

}  // namespace base
