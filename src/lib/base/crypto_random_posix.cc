#include <sys/random.h>

#include <cerrno>

#include "base/encoding.h"

namespace base {

void CryptoRandom(std::span<unsigned char> out) {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // leave the rest as the caller initialised it
    }
    done += static_cast<size_t>(n);
  }
}

}  // namespace base
