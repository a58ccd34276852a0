// An in-memory reader over bytes that it does not own: rewindable,
// positionable, and able to hand out its unread bytes without copying.
//
// Lifetime: whoever makes a Reader keeps the bytes alive and unchanged while
// the Reader is in use. Not thread-safe: one thread at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"
#include "base/io.h"
#include "bytes/seekable.h"

namespace bytes {

struct [[nodiscard]] SeekResult {
  int64_t pos = 0;
  base::Error err;
};

class Reader final : public seekable::SeekableCloser {
 public:
  explicit Reader(std::string_view b) : b_(b) {}

  // Unread bytes; 0 at the end.
  int64_t Len() const;
  // The unread bytes, a view on the same storage; the position stays.
  std::string_view Bytes() const override;
  base::Error SeekToBegin() override;
  // whence 0: from the start, 1: from the position, 2: from the end. A
  // target past the end lands on the end; a negative target or another
  // whence fails with base::ErrInvalidArgument(), position kept, pos 0.
  SeekResult Seek(int64_t offset, int whence);
  // Copies unread bytes into buf. (0, ErrEOF) at the end unless buf is
  // empty; a read that delivers bytes never reports the end as well.
  base::ReadResult Read(std::span<char> buf) override;
  // Does nothing: the bytes stay readable.
  base::Error Close() override { return base::Error(); }

 private:
  std::string_view b_;
  int64_t off_ = 0;  // 0 <= off_ <= b_.size()
};

}  // namespace bytes
