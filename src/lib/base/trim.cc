#include <cstdint>

#include "base/strings.h"

namespace base {
namespace {

bool IsSpace(uint32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Decodes the UTF-8 sequence of `len` bytes at `p`; false when it is not one.
bool Decode(std::string_view s, size_t pos, size_t len, uint32_t& out) {
  if (pos + len > s.size()) return false;
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[pos + i]); };
  uint32_t c;
  if (len == 1) {
    if (b(0) >= 0x80) return false;
    out = b(0);
    return true;
  }
  if (len == 2) {
    if ((b(0) & 0xE0) != 0xC0) return false;
    c = b(0) & 0x1F;
  } else if (len == 3) {
    if ((b(0) & 0xF0) != 0xE0) return false;
    c = b(0) & 0x0F;
  } else {
    return false;
  }
  for (size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) return false;
    c = (c << 6) | (b(i) & 0x3F);
  }
  if ((len == 2 && c < 0x80) || (len == 3 && c < 0x800)) return false;
  out = c;
  return true;
}

// Length of the white-space character starting at `pos`, or 0.
size_t SpaceAt(std::string_view s, size_t pos) {
  for (size_t len = 1; len <= 3; ++len) {
    uint32_t c;
    if (Decode(s, pos, len, c)) return IsSpace(c) ? len : 0;
  }
  return 0;
}

// Length of the white-space character ending just before `end`, or 0.
size_t SpaceBefore(std::string_view s, size_t end) {
  for (size_t len = 1; len <= 3 && len <= end; ++len) {
    uint32_t c;
    if (Decode(s, end - len, len, c)) return IsSpace(c) ? len : 0;
  }
  return 0;
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    size_t n = SpaceAt(s, b);
    if (n == 0) break;
    b += n;
  }
  size_t e = s.size();
  while (e > b) {
    size_t n = SpaceBefore(s, e);
    if (n == 0) break;
    e -= n;
  }
  return s.substr(b, e - b);
}

}  // namespace base
