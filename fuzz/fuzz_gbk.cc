// The GBK decoder of the diagnostic commands' output. The output must be
// valid UTF-8, ASCII must pass unchanged, and since no byte below 0x40 can
// continue a pair, decoding must split at such a byte: decoding a text equals
// decoding its two halves around it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/charset.h"

namespace {

bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    const uint32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string out = platform::GbkToUtf8(in);
  FUZZ_CHECK(ValidUtf8(out));
  FUZZ_CHECK(out.size() <= 3 * in.size());

  bool ascii = true;
  for (unsigned char c : in) ascii = ascii && c < 0x80;
  if (ascii) FUZZ_CHECK(out == in);

  // Split at the first byte below 0x40 (if any) and decode the halves.
  for (size_t i = 0; i < in.size(); ++i) {
    if (static_cast<unsigned char>(in[i]) < 0x40) {
      const std::string left = platform::GbkToUtf8(in.substr(0, i));
      const std::string right = platform::GbkToUtf8(in.substr(i + 1));
      FUZZ_CHECK(out == left + in[i] + right);
      break;
    }
  }
  return 0;
}
