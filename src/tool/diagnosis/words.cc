/*
 * Tokenizes command output: Lines cuts text at LF, Words cuts a line at separators, and the Parse
 * functions accept only bare digit strings. FirstAddress builds on Words and IsIpAddress. Every
 * returned view points into the caller's text, so that text must outlive the results.
 */
#include "diagnosis/words.h"

#include <charconv>
#include <system_error>

#include "diagnosis/address.h"

namespace diagnosis {

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // A last line without LF is kept, and text ending in LF gives no extra empty line: "a\nb\n"
    // yields two lines, while "a\n\nb" yields three with an empty middle one.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::vector<std::string_view> Words(std::string_view line, std::string_view extra_separators) {
  std::vector<std::string_view> words;
  auto is_sep = [&](char c) { return c == ' ' || c == '\t' || extra_separators.find(c) != std::string_view::npos; };
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_sep(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !is_sep(line[i])) ++i;
    // Runs of separators, leading or trailing ones included, produce no empty word.
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

std::optional<double> ParseNumber(std::string_view word) {
  // Digits with at most one point, nothing else (no sign, no exponent).
  bool digit = false;
  bool point = false;
  for (char c : word) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return std::nullopt;
    }
  }
  if (!digit) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

std::optional<int> ParseCount(std::string_view word) {
  // Nine digits at most keep the value below 10^9, within int, so the loop below cannot overflow.
  if (word.empty() || word.size() > 9) return std::nullopt;
  int value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string_view FirstAddress(std::string_view line) {
  for (std::string_view w : Words(line, "[](),")) {
    // "192.168.1.1:" in "Reply from 192.168.1.1: ..." and "#53" in dig's
    // "SERVER: 192.168.1.1#53(...)".
    if (size_t hash = w.find('#'); hash != std::string_view::npos) w = w.substr(0, hash);
    if (IsIpAddress(w)) return w;
    // The trailing colon is dropped only when what precedes it is an address, and the returned
    // view excludes it.
    if (!w.empty() && w.back() == ':' && IsIpAddress(w.substr(0, w.size() - 1))) return w.substr(0, w.size() - 1);
  }
  return {};
}

}  // namespace diagnosis
