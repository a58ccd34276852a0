#include <idn2.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "net/idna.h"

namespace net {

base::Result<std::string> HostToAscii(std::string_view host) {
  if (std::all_of(host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::string(host);
  if (host.find('\0') != std::string_view::npos) return base::Error::New("invalid host name");
  std::string in(host);
  char* out = nullptr;
  // The UTF-8 entry point: the result does not depend on the locale (none is
  // set). Non-transitional first, as libcurl does, then transitional.
  int rc = idn2_to_ascii_8z(in.c_str(), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (rc == IDN2_DISALLOWED) rc = idn2_to_ascii_8z(in.c_str(), &out, IDN2_NFC_INPUT | IDN2_TRANSITIONAL);
  if (rc != IDN2_OK) return base::Error::New(std::string("invalid host name: ") + idn2_strerror(rc));
  std::unique_ptr<char, decltype(&idn2_free)> owned(out, &idn2_free);
  return std::string(out);
}

}  // namespace net
