#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "base/server_text.h"
#include "platform/charset.h"

namespace platform {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// GBK: a lead byte 0x81..0xFE followed by a trail byte 0x40..0x7E or
// 0x80..0xFE forms a pair; 0x80 alone is the euro sign in code page 936.
constexpr unsigned kLeadFirst = 0x81, kLeadLast = 0xFE;
constexpr unsigned kTrailFirst = 0x40, kTrailLast = 0xFE;
constexpr size_t kTrailSpan = kTrailLast - kTrailFirst + 1;

bool IsLead(unsigned char c) { return c >= kLeadFirst && c <= kLeadLast; }
bool IsTrail(unsigned char c) { return c >= kTrailFirst && c <= kTrailLast && c != 0x7F; }

// UTF-8 of one GBK character; len 0 when it maps to nothing.
struct Utf8 {
  uint8_t len = 0;
  std::array<char, 4> bytes{};
};

class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts one whole character; len 0 when iconv has no mapping for it.
  Utf8 One(const char* in, size_t n) {
    Utf8 u;
    char* src = const_cast<char*>(in);  // iconv never writes its input
    size_t src_left = n;
    char* dst = u.bytes.data();
    size_t dst_left = u.bytes.size();
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd_, &src, &src_left, &dst, &dst_left) != static_cast<size_t>(-1) && src_left == 0) {
      u.len = static_cast<uint8_t>(u.bytes.size() - dst_left);
    }
    return u;
  }

 private:
  iconv_t cd_;
};

// The whole code page, asked of the C library's converter once per process:
// a table lookup per character is many times faster than handing iconv the
// text itself, and gives the same characters.
struct Table {
  std::array<Utf8, 128> high;  // single bytes 0x80..0xFF
  std::array<Utf8, (kLeadLast - kLeadFirst + 1) * kTrailSpan> pairs;

  Table() {
    // glibc calls Microsoft's table CP936; fall back to its GBK name.
    Iconv cd("UTF-8", "CP936");
    Iconv gbk("UTF-8", "GBK");
    Iconv& use = cd.ok() ? cd : gbk;
    if (!use.ok()) return;  // no tables: every non-ASCII byte is replaced
    for (unsigned c = 0x80; c <= 0xFF; ++c) {
      char b = static_cast<char>(c);
      high[c - 0x80] = use.One(&b, 1);
    }
    for (unsigned lead = kLeadFirst; lead <= kLeadLast; ++lead) {
      for (unsigned trail = kTrailFirst; trail <= kTrailLast; ++trail) {
        if (!IsTrail(static_cast<unsigned char>(trail))) continue;
        char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        pairs[(lead - kLeadFirst) * kTrailSpan + (trail - kTrailFirst)] = use.One(pair, 2);
      }
    }
  }
};

const Table& GbkTable() {
  static const Table* t = new Table();
  return *t;
}

// Length of the run of bytes below 0x80 at the start of `p`.
size_t AsciiRun(const unsigned char* p, size_t n) {
  size_t i = 0;
  while (i + 8 <= n) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (w & 0x8080808080808080ull) break;
    i += 8;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

}  // namespace

std::string GbkToUtf8(std::string_view text) {
  const Table& table = GbkTable();
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();

  // ASCII keeps its size and a pair (2 bytes) becomes at most 3; a replaced
  // single byte becomes 3. Reserving takes address space only: the output's
  // pages are touched once, as the text is appended (zero-filling the whole
  // guess first would touch them twice, and fresh pages are what large
  // outputs cost most).
  std::string out;
  out.reserve(n + n / 2 + 16);
  // Characters are gathered in a small buffer that stays in the cache and
  // appended a piece at a time.
  char piece[16 * 1024];
  size_t used = 0;
  auto flush = [&] {
    out.append(piece, used);
    used = 0;
  };

  size_t i = 0;
  while (i < n) {
    if (in[i] < 0x80) {
      const size_t run = AsciiRun(in + i, n - i);
      if (run > sizeof piece - used) {
        flush();
        if (run >= sizeof piece) {
          out.append(text.data() + i, run);
          i += run;
          continue;
        }
      }
      std::memcpy(piece + used, in + i, run);
      used += run;
      i += run;
      continue;
    }
    const Utf8* u = nullptr;
    size_t take = 1;
    if (IsLead(in[i]) && i + 1 < n && IsTrail(in[i + 1])) {
      // A pair in range that maps to nothing is replaced as a whole.
      u = &table.pairs[(in[i] - kLeadFirst) * kTrailSpan + (in[i + 1] - kTrailFirst)];
      take = 2;
    } else {
      // A single byte: 0x80, a byte that starts no pair, or a lead byte
      // whose pair is cut off by the end of the text or a non-trail byte.
      u = &table.high[in[i] - 0x80];
    }
    if (sizeof piece - used < 4) flush();
    if (u->len > 0) {
      std::memcpy(piece + used, u->bytes.data(), u->len);
      used += u->len;
    } else {
      std::memcpy(piece + used, kReplacement.data(), kReplacement.size());
      used += kReplacement.size();
    }
    i += take;
  }
  flush();
  return out;
}

std::string CommandOutputToUtf8(std::string_view output) {
  if (base::IsValidUtf8(output)) return std::string(output);
  return GbkToUtf8(output);
}

}  // namespace platform
