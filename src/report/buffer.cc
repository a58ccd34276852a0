/*
 * Guards the report text with one mutex, keeps the process-wide instance, and builds section
 * banners and random identifiers; each Append takes the mutex, so pieces appended concurrently
 * never interleave.
 */
#include "report/buffer.h"

#include <array>

#include "base/encoding.h"

namespace report {

void Buffer::Append(std::string_view text) {
  std::lock_guard<std::mutex> lock(mu_);
  text_.append(text);
}

std::string Buffer::Text() const {
  std::lock_guard<std::mutex> lock(mu_);
  return text_;
}

size_t Buffer::Size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return text_.size();
}

Buffer& buf() {
  // Never destroyed: the watchdog may still hold it while the process exits.
  static Buffer* b = new Buffer();
  return *b;
}

std::string Banner(std::string_view banner) {
  // For "Base Info" (9 bytes) n = (70 - 9) / 2 = 30; a banner longer than 70 bytes gives a
  // negative n, which is clamped to 0.
  int n = (70 - static_cast<int>(banner.size())) / 2;
  if (n < 0) n = 0;
  std::string out = "\n\n[ >";
  out.append(static_cast<size_t>(n), ' ');
  out.append(banner);
  out.append(static_cast<size_t>(n), ' ');
  out.append("< ]\n");
  return out;
}

void printBanner(std::string_view banner) { buf().Append(Banner(banner)); }

std::string makeId() {
  std::array<unsigned char, 12> raw{};
  base::CryptoRandom(raw);
  return base::Base64UrlNoPad(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
}

}  // namespace report
