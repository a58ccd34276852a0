/*
 * Encodes bytes as base64 in the standard or URL-safe alphabet, with or without "=" padding, and
 * as lower-case hex. One encoder takes the alphabet and a pad flag; the three public base64
 * functions differ only in those arguments.
 */
#include "base/encoding.h"

namespace base {
namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string Encode(std::string_view data, const char* alphabet, bool pad) {
  std::string out;
  // Four characters for each started group of three bytes: exact with padding, up to two too many
  // without.
  out.reserve((data.size() + 2) / 3 * 4);
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // Three bytes make a 24-bit value, cut into four 6-bit alphabet indices from the top.
    unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  // rest is 0, 1 or 2: two bytes give three characters and "=", one byte gives two characters and
  // "==".
  size_t rest = data.size() - i;
  if (rest > 0) {
    unsigned v = p[i] << 16;
    if (rest == 2) v |= p[i + 1] << 8;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    if (rest == 2) out.push_back(alphabet[(v >> 6) & 63]);
    if (pad) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

}  // namespace

std::string Base64Std(std::string_view data) { return Encode(data, kStd, true); }
std::string Base64Url(std::string_view data) { return Encode(data, kUrl, true); }
std::string Base64UrlNoPad(std::string_view data) { return Encode(data, kUrl, false); }

std::string HexLower(std::string_view data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (unsigned char c : data) {
    // High nibble first: byte 0xA5 gives "a5".
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

}  // namespace base
