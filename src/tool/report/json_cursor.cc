#include "report/json_cursor.h"

#include <charconv>

namespace report {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The length of the well-formed UTF-8 sequence at s[at] (lead byte >= 0x80),
// 0 when it is not one (overlong forms, surrogates, beyond U+10FFFF).
size_t Utf8Length(std::string_view s, size_t at) {
  const auto b = [&](size_t i) { return at + i < s.size() ? static_cast<unsigned char>(s[at + i]) : 0u; };
  const unsigned c = b(0);
  const auto cont = [&](size_t i) { return (b(i) & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    return b(1) >= lo && b(1) <= hi && cont(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    return b(1) >= lo && b(1) <= hi && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

}  // namespace

void JsonCursor::SkipBlanks() {
  while (at_ < s_.size()) {
    const char c = s_[at_];
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
    ++at_;
  }
}

bool JsonCursor::Fail() {
  failed_ = true;
  at_ = s_.size();
  return false;
}

char JsonCursor::Peek() {
  if (failed_) return '\0';
  SkipBlanks();
  return at_ < s_.size() ? s_[at_] : '\0';
}

bool JsonCursor::AtCleanEnd() {
  if (failed_) return false;
  SkipBlanks();
  return at_ == s_.size();
}

bool JsonCursor::ReadString(std::string& out) {
  out.clear();
  ++at_;  // the opening quote
  size_t plain = at_;
  while (at_ < s_.size()) {
    const unsigned char c = static_cast<unsigned char>(s_[at_]);
    if (c == '"') {
      out.append(s_.substr(plain, at_ - plain));
      ++at_;
      return true;
    }
    if (c < 0x20) return Fail();
    if (c >= 0x80) {
      const size_t n = Utf8Length(s_, at_);
      if (n == 0) return Fail();
      at_ += n;
      continue;
    }
    if (c != '\\') {
      ++at_;
      continue;
    }
    out.append(s_.substr(plain, at_ - plain));
    if (at_ + 1 >= s_.size()) return Fail();
    const char e = s_[at_ + 1];
    at_ += 2;
    switch (e) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '/':
        out.push_back('/');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        auto hex4 = [&](uint32_t& v) {
          if (at_ + 4 > s_.size()) return false;
          v = 0;
          for (int i = 0; i < 4; ++i) {
            const int d = HexDigit(s_[at_ + i]);
            if (d < 0) return false;
            v = v * 16 + static_cast<uint32_t>(d);
          }
          at_ += 4;
          return true;
        };
        uint32_t cp = 0;
        if (!hex4(cp)) return Fail();
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          uint32_t lo = 0;
          if (at_ + 2 > s_.size() || s_[at_] != '\\' || s_[at_ + 1] != 'u') return Fail();
          at_ += 2;
          if (!hex4(lo) || lo < 0xDC00 || lo > 0xDFFF) return Fail();
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return Fail();
        }
        AppendUtf8(out, cp);
        break;
      }
      default:
        return Fail();
    }
    plain = at_;
  }
  return Fail();
}

bool JsonCursor::ScanNumber(std::string_view& number, bool& integral) {
  const size_t start = at_;
  integral = true;
  auto digits = [&] {
    const size_t from = at_;
    while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
    return at_ - from;
  };
  if (at_ < s_.size() && s_[at_] == '-') ++at_;
  if (at_ < s_.size() && s_[at_] == '0') {
    ++at_;
  } else if (digits() == 0) {
    return Fail();
  }
  if (at_ < s_.size() && s_[at_] == '.') {
    ++at_;
    integral = false;
    if (digits() == 0) return Fail();
  }
  if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
    ++at_;
    integral = false;
    if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-')) ++at_;
    if (digits() == 0) return Fail();
  }
  number = s_.substr(start, at_ - start);
  return true;
}

std::optional<std::string> JsonCursor::String() {
  if (Peek() != '"') {
    Skip();
    return std::nullopt;
  }
  std::string out;
  if (!ReadString(out)) return std::nullopt;
  return out;
}

std::optional<double> JsonCursor::Double() {
  const char c = Peek();
  if (c != '-' && (c < '0' || c > '9')) {
    Skip();
    return std::nullopt;
  }
  std::string_view n;
  bool integral = false;
  if (!ScanNumber(n, integral)) return std::nullopt;
  double v = 0;
  const auto r = std::from_chars(n.data(), n.data() + n.size(), v);
  if (r.ec != std::errc()) return std::nullopt;  // out of range: shown as absent
  return v;
}

std::optional<int64_t> JsonCursor::Int() {
  const char c = Peek();
  if (c != '-' && (c < '0' || c > '9')) {
    Skip();
    return std::nullopt;
  }
  const size_t start = at_;
  std::string_view n;
  bool integral = false;
  if (!ScanNumber(n, integral)) return std::nullopt;
  if (integral) {
    int64_t v = 0;
    const auto r = std::from_chars(n.data(), n.data() + n.size(), v);
    if (r.ec == std::errc()) return v;
  }
  // A fraction, an exponent or a figure beyond int64: read as a double and
  // truncated when it fits.
  at_ = start;
  const std::optional<double> d = Double();
  if (d && *d > -9.2e18 && *d < 9.2e18) return static_cast<int64_t>(*d);
  return std::nullopt;
}

std::optional<bool> JsonCursor::Bool() {
  const char c = Peek();
  if (c == 't' && s_.substr(at_, 4) == "true") {
    at_ += 4;
    return true;
  }
  if (c == 'f' && s_.substr(at_, 5) == "false") {
    at_ += 5;
    return false;
  }
  Skip();
  return std::nullopt;
}

void JsonCursor::Skip() {
  std::string scratch;
  switch (Peek()) {
    case '{':
      Object([&](std::string_view) { Skip(); });
      return;
    case '[':
      Array([&] { Skip(); });
      return;
    case '"':
      ReadString(scratch);
      return;
    case 't':
      if (s_.substr(at_, 4) != "true") {
        Fail();
        return;
      }
      at_ += 4;
      return;
    case 'f':
      if (s_.substr(at_, 5) != "false") {
        Fail();
        return;
      }
      at_ += 5;
      return;
    case 'n':
      if (s_.substr(at_, 4) != "null") {
        Fail();
        return;
      }
      at_ += 4;
      return;
    default: {
      std::string_view n;
      bool integral = false;
      ScanNumber(n, integral);  // fails on anything that is not a number, '\0' included
    }
  }
}

}  // namespace report
