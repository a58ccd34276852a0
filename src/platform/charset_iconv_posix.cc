#include <errno.h>
#include <iconv.h>

#include <cstring>

#include "platform/charset.h"

namespace platform {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// A conversion descriptor that closes itself.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

bool IsLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
bool IsTrail(unsigned char c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFE); }

// Without iconv: ASCII passes, everything else is replaced. Only used if the
// C library has no GBK tables at all.
std::string AsciiOnly(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    auto c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    out.append(kReplacement);
    if (IsLead(c) && i + 1 < in.size() && IsTrail(static_cast<unsigned char>(in[i + 1]))) ++i;
  }
  return out;
}

}  // namespace

std::string GbkToUtf8(std::string_view in) {
  // glibc names the Microsoft table CP936; "GBK" is the same table there.
  Iconv cd("UTF-8", "CP936");
  if (!cd.ok()) return AsciiOnly(in);

  std::string out;
  // ASCII keeps its size, a pair grows to at most 3 bytes, a replaced single
  // byte to 3; start at 1.5x and grow on demand.
  out.resize(in.size() + in.size() / 2 + 16);
  size_t used = 0;
  size_t pos = 0;
  while (pos < in.size()) {
    // iconv's prototype takes a non-const input pointer but never writes it.
    char* src = const_cast<char*>(in.data() + pos);
    size_t src_left = in.size() - pos;
    char* dst = out.data() + used;
    size_t dst_left = out.size() - used;
    size_t rc = iconv(cd.get(), &src, &src_left, &dst, &dst_left);
    int err = rc == static_cast<size_t>(-1) ? errno : 0;
    pos = in.size() - src_left;
    used = out.size() - dst_left;
    if (err == 0) break;
    if (err == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    // EILSEQ (no character for these bytes) or EINVAL (the data ends inside
    // a pair): one replacement character for the pair when both bytes are in
    // the pair ranges, else for the single byte, and go on after it.
    auto c = static_cast<unsigned char>(in[pos]);
    size_t skip = 1;
    if (err == EILSEQ && IsLead(c) && pos + 1 < in.size() && IsTrail(static_cast<unsigned char>(in[pos + 1]))) {
      skip = 2;
    }
    if (out.size() - used < kReplacement.size()) out.resize(out.size() * 2 + kReplacement.size());
    std::memcpy(out.data() + used, kReplacement.data(), kReplacement.size());
    used += kReplacement.size();
    pos += skip;
    // Reset the shift state (stateless for GBK, but cheap and exact).
    iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
  }
  out.resize(used);
  return out;
}

}  // namespace platform
