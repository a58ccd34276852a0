/*
 * Scans text one UTF-8 sequence at a time through ValidSequenceLength, which all three public
 * functions share: SanitizeServerText rewrites controls and bad bytes, IsValidUtf8 stops at the
 * first bad sequence, and TruncateUtf8 counts sequences up to a limit. A byte that starts no valid
 * sequence is consumed alone, so each scan steps one byte and tries again at the next.
 */
#include "base/server_text.h"

#include <cstdint>

namespace base {
namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when the
// first byte does not start one. Follows the well-formed byte sequences
// table of Unicode (no overlong forms, no surrogates, at most U+10FFFF).
size_t ValidSequenceLength(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t c = b(0);
  if (c < 0x80) return 1;
  // Each continuation byte must exist and lie in [lo, hi]; the narrower second-byte ranges after
  // E0, ED, F0 and F4 are what reject overlong forms, surrogates and values above U+10FFFF.
  auto cont = [&](size_t i, uint8_t lo = 0x80, uint8_t hi = 0xBF) { return i < s.size() && b(i) >= lo && b(i) <= hi; };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

std::string SanitizeServerText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    // substr(i) gives the helper a view starting at the current byte, so its indexes are relative
    // to i.
    const size_t n = ValidSequenceLength(s.substr(i));
    if (n == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    const auto c = static_cast<uint8_t>(s[i]);
    // Tab is the only C0 control passed through; ESC (0x1B), for example, becomes \x1b from
    // kHex[0x1] and kHex[0xB].
    if (n == 1 && (c < 0x20 || c == 0x7F) && c != '\t') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else if (n == 2 && c == 0xC2 && static_cast<uint8_t>(s[i + 1]) <= 0x9F) {
      const auto cp = static_cast<uint8_t>(s[i + 1]);
      out += "\\u00";
      out += kHex[cp >> 4];
      out += kHex[cp & 0xF];
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const size_t n = ValidSequenceLength(s.substr(i));
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string_view TruncateUtf8(std::string_view s, size_t max_chars) {
  size_t i = 0;
  for (size_t chars = 0; i < s.size() && chars < max_chars; ++chars) {
    const size_t n = ValidSequenceLength(s.substr(i));
    // An invalid byte still advances by one, so the loop always progresses and counts that byte as
    // one character.
    i += n == 0 ? 1 : n;
  }
  return s.substr(0, i);
}

}  // namespace base
