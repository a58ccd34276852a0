#include <windows.h>

#include <algorithm>
#include <array>

#include "platform/charset.h"

namespace platform {
namespace {

constexpr wchar_t kReplacement = 0xFFFD;

bool IsLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
bool IsTrail(unsigned char c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFE); }

// Code page 936 as Windows maps it: one UTF-16 unit per single byte of
// 0x80..0xFF and per lead/trail pair, 0 where nothing maps. Windows gives the
// user-defined areas of GBK (and 0xFF) private-use characters; they stand for
// nothing in a command's output and become U+FFFD, as they do on Linux.
class Cp936Table {
 public:
  Cp936Table() {
    for (int c = 0x80; c <= 0xFF; ++c) {
      const char b = static_cast<char>(c);
      single_[c - 0x80] = Decode(&b, 1);
    }
    for (int lead = 0x81; lead <= 0xFE; ++lead)
      for (int trail = 0x40; trail <= 0xFE; ++trail) {
        const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        pairs_[(lead - 0x81) * kTrails + (trail - 0x40)] = Decode(pair, 2);
      }
  }

  wchar_t Single(unsigned char c) const { return single_[c - 0x80]; }
  wchar_t Pair(unsigned char lead, unsigned char trail) const {
    return pairs_[(lead - 0x81) * kTrails + (trail - 0x40)];
  }

 private:
  static constexpr int kTrails = 0xFE - 0x40 + 1;

  static wchar_t Decode(const char* bytes, int n) {
    wchar_t w[2] = {};
    if (::MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, bytes, n, w, 2) != 1) return 0;
    if (w[0] >= 0xE000 && w[0] <= 0xF8FF) return 0;  // private use
    return w[0];
  }

  std::array<wchar_t, 0x80> single_{};
  std::array<wchar_t, 126 * kTrails> pairs_{};
};

const Cp936Table& Table() {
  static const Cp936Table* table = new Cp936Table();  // built once, thread-safe, never freed
  return *table;
}

}  // namespace

std::string GbkToUtf8(std::string_view in) {
  const Cp936Table& table = Table();
  std::wstring wide;
  wide.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) {
      wide.push_back(static_cast<wchar_t>(c));
      continue;
    }
    if (IsLead(c) && i + 1 < in.size() && IsTrail(static_cast<unsigned char>(in[i + 1]))) {
      // A pair of the right shape counts as one character, mapped or not.
      const wchar_t w = table.Pair(c, static_cast<unsigned char>(in[i + 1]));
      wide.push_back(w != 0 ? w : kReplacement);
      ++i;
      continue;
    }
    // A single byte: 0x80 (the euro sign), or a lead byte without its trail
    // byte, or one that never starts a pair.
    const wchar_t w = IsLead(c) ? 0 : table.Single(c);
    wide.push_back(w != 0 ? w : kReplacement);
  }
  if (wide.empty()) return {};
  // A string longer than an int can count is converted in pieces; the
  // pieces end on whole characters since code page 936 needs no surrogates.
  std::string out;
  constexpr size_t kPiece = 1 << 28;
  for (size_t pos = 0; pos < wide.size(); pos += kPiece) {
    const int n = static_cast<int>(std::min(kPiece, wide.size() - pos));
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, wide.data() + pos, n, nullptr, 0, nullptr, nullptr);
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(bytes));
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data() + pos, n, out.data() + at, bytes, nullptr, nullptr);
  }
  return out;
}

std::string CommandOutputToUtf8(std::string_view output) { return GbkToUtf8(output); }

}  // namespace platform
