#include <windows.h>

#include <algorithm>

#include "base/win32_util.h"
#include "net/idna.h"

namespace net {

// Windows converts names itself (normaliz, IDNA 2008 with the UTS #46
// mapping where the system supports it), so no extra library is needed.
base::Result<std::string> HostToAscii(std::string_view host) {
  if (std::all_of(host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::string(host);
  std::wstring wide = base::win32::Widen(std::string(host));
  int n = ::IdnToAscii(0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0);
  if (n <= 0) return base::Error::New("invalid host name");
  std::wstring ascii(static_cast<size_t>(n), L'\0');
  n = ::IdnToAscii(0, wide.c_str(), static_cast<int>(wide.size()), ascii.data(), n);
  if (n <= 0) return base::Error::New("invalid host name");
  ascii.resize(static_cast<size_t>(n));
  return std::string(ascii.begin(), ascii.end());  // ASCII only
}

}  // namespace net
