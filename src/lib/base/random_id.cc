/*
 * Twelve bytes from CryptoRandom become sixteen unpadded URL-safe base64 characters, since each 3
 * bytes encode as 4.
 */
#include "base/random_id.h"

#include <array>

#include "base/encoding.h"

namespace base {

std::string RandomId() {
  std::array<unsigned char, 12> raw{};
  CryptoRandom(raw);
  return Base64UrlNoPad(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
}

}  // namespace base
