/*
 * Implements the in-memory Reader; the one offset off_ drives Len, Bytes, Read and Seek, and Read
 * and Seek keep it within 0..size.
 */
#include "bytes/reader.h"

#include <algorithm>
#include <cstring>

namespace bytes {

int64_t Reader::Len() const {
  int64_t size = static_cast<int64_t>(b_.size());
  // An offset at or past the end yields 0 rather than a negative count.
  return off_ >= size ? 0 : size - off_;
}

std::string_view Reader::Bytes() const { return b_.substr(static_cast<size_t>(off_)); }

base::Error Reader::SeekToBegin() {
  off_ = 0;
  return base::Error();
}

SeekResult Reader::Seek(int64_t offset, int whence) {
  const int64_t size = static_cast<int64_t>(b_.size());
  int64_t base_pos;
  switch (whence) {
    case 0:
      base_pos = 0;
      break;
    case 1:
      base_pos = off_;
      break;
    case 2:
      base_pos = size;
      break;
    default:
      return {0, base::ErrInvalidArgument()};
  }
  // Overflow of base + offset would wrap to a wrong target; clamp instead.
  int64_t target;
  // An overflowing positive sum lands on the end like any target past it; an overflowing negative
  // sum can only be below zero, so it fails.
  if (__builtin_add_overflow(base_pos, offset, &target)) {
    if (offset < 0) return {0, base::ErrInvalidArgument()};
    target = size;
  }
  if (target < 0) return {0, base::ErrInvalidArgument()};
  off_ = std::min(target, size);
  return {off_, base::Error()};
}

base::ReadResult Reader::Read(std::span<char> buf) {
  size_t n = std::min(buf.size(), static_cast<size_t>(Len()));
  if (n == 0) {
    // An empty buffer is no end signal: it returns (0, ok) even at the end.
    if (buf.empty()) return {0, base::Error()};
    return {0, base::ErrEOF()};
  }
  std::memcpy(buf.data(), b_.data() + off_, n);
  off_ += static_cast<int64_t>(n);
  return {n, base::Error()};
}

}  // namespace bytes
