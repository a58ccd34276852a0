#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <algorithm>
#include <climits>

#include "base/encoding.h"

namespace base {

void CryptoRandom(std::span<unsigned char> out) {
  // The system's preferred generator needs no algorithm handle. It takes at
  // most ULONG bytes per call.
  size_t done = 0;
  while (done < out.size()) {
    ULONG n = static_cast<ULONG>(std::min<size_t>(out.size() - done, ULONG_MAX));
    if (BCryptGenRandom(nullptr, out.data() + done, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0) {
      return;  // leave the rest as the caller initialised it
    }
    done += n;
  }
}

}  // namespace base
