/*
 * ASCII-only string helpers; case folding goes through Lower, which leaves every byte outside
 * A..Z, UTF-8 bytes included, as it is, so EqualFold and AsciiLower never alter non-ASCII text.
 */
#include "base/strings.h"

namespace base {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    // The separator goes before every part but the first, so an empty list gives an empty string
    // and one part gives that part alone.
    if (i > 0) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  // A byte-for-byte fold cannot match strings of different lengths.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace base
