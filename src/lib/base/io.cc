/*
 * Builds on the Reader interfaces: ReadFull fills a span exactly, and ReadAll appends to a string
 * until the end or a limit. It adds adapters over a string, over several readers in turn, and over
 * a section of a ReaderAt. Every piece tests ErrEOF by identity as the normal end. Each then
 * reports either success or ErrUnexpectedEOF, depending on whether what the caller asked for was
 * delivered.
 */
#include "base/io.h"

#include <algorithm>
#include <cstring>

namespace base {

ReadResult ReadFull(Reader& r, std::span<char> buf) {
  size_t done = 0;
  while (done < buf.size()) {
    ReadResult rr = r.Read(buf.subspan(done));
    done += rr.n;
    if (rr.err.failed()) {
      // A read may bring the last bytes together with ErrEOF; if that filled the buffer, it counts
      // as success.
      if (rr.err == ErrEOF()) {
        if (done == buf.size()) break;
        // For a 10-byte buffer fed 4 bytes and then ErrEOF, the result is {4, ErrUnexpectedEOF()};
        // with nothing read at all it is {0, ErrEOF()}.
        return {done, done == 0 ? ErrEOF() : ErrUnexpectedEOF()};
      }
      return {done, rr.err};
    }
  }
  return {done, Error()};
}

Error ReadAll(Reader& r, std::string& out, int64_t limit) {
  char chunk[64 * 1024];
  for (;;) {
    size_t want = sizeof chunk;
    if (limit >= 0) {
      // The limit includes what out already held: with limit 100 and 70 bytes present, at most 30
      // are requested.
      int64_t left = limit - static_cast<int64_t>(out.size());
      if (left <= 0) return Error();
      want = std::min<size_t>(want, static_cast<size_t>(left));
    }
    ReadResult rr = r.Read(std::span<char>(chunk, want));
    out.append(chunk, rr.n);
    // ErrEOF is the normal end here, so ReadAll reports success.
    if (rr.err == ErrEOF()) return Error();
    if (rr.err.failed()) return rr.err;
  }
}

namespace {

class StringReaderImpl final : public ReadCloser {
 public:
  explicit StringReaderImpl(std::string data) : data_(std::move(data)) {}
  ReadResult Read(std::span<char> buf) override {
    // An empty buffer returns success, even at the end of the data.
    if (buf.empty()) return {0, Error()};
    if (pos_ >= data_.size()) return {0, ErrEOF()};
    size_t n = std::min(buf.size(), data_.size() - pos_);
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return {n, Error()};
  }
  Error Close() override { return Error(); }

 private:
  std::string data_;
  size_t pos_ = 0;
};

class MultiReaderImpl final : public ReadCloser {
 public:
  explicit MultiReaderImpl(std::vector<std::unique_ptr<Reader>> parts) : parts_(std::move(parts)) {}
  ReadResult Read(std::span<char> buf) override {
    if (buf.empty()) return {0, Error()};
    while (cur_ < parts_.size()) {
      ReadResult rr = parts_[cur_]->Read(buf);
      // A part's ErrEOF moves on to the next part; bytes that came with it are returned alone, and
      // the next part is read on the following call.
      if (rr.err == ErrEOF()) {
        ++cur_;
        if (rr.n > 0) return {rr.n, Error()};
        continue;
      }
      return rr;
    }
    return {0, ErrEOF()};
  }
  Error Close() override { return Error(); }

 private:
  std::vector<std::unique_ptr<Reader>> parts_;
  size_t cur_ = 0;
};

}  // namespace

std::unique_ptr<ReadCloser> StringReader(std::string data) {
  return std::make_unique<StringReaderImpl>(std::move(data));
}

std::unique_ptr<ReadCloser> MultiReader(std::vector<std::unique_ptr<Reader>> parts) {
  return std::make_unique<MultiReaderImpl>(std::move(parts));
}

ReadResult SectionReader::Read(std::span<char> buf) {
  if (buf.empty()) return {0, Error()};
  if (pos_ >= end_) return {0, ErrEOF()};
  // The request is cut to what is left of the section, so it never reads past end_.
  size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()), end_ - pos_));
  ReadResult rr = src_.ReadAt(buf.first(want), pos_);
  pos_ += static_cast<int64_t>(rr.n);
  if (rr.err == ErrEOF()) {
    // The source is shorter than the section claimed.
    if (rr.n > 0) return {rr.n, Error()};
    return {0, ErrUnexpectedEOF()};
  }
  return rr;
}

}  // namespace base
