#include "net/host_address.h"

namespace net {

std::string Address::Bare() const {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

base::Result<Address> ParseAddress(std::string_view text) {
  Address a;
  if (!text.empty() && text.front() == '[') {
    size_t close = text.find(']');
    if (close == std::string_view::npos) return base::Error::New("missing \"]\"");
    a.host = std::string(text.substr(0, close + 1));
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return base::Error::New("unexpected text after \"]\"");
      a.port = std::string(rest.substr(1));
    }
  } else if (size_t colon = text.find(':'); colon == std::string_view::npos) {
    a.host = std::string(text);
  } else if (text.find(':', colon + 1) != std::string_view::npos) {
    a.host = "[" + std::string(text) + "]";  // a bare IPv6 address
  } else {
    a.host = std::string(text.substr(0, colon));
    a.port = std::string(text.substr(colon + 1));
  }
  if (a.Bare().empty()) return base::Error::New("empty host");
  if (a.Bare().starts_with("-")) return base::Error::New("host begins with \"-\"");
  return a;
}

std::string HostWithoutPort(std::string_view text) {
  base::Result<Address> a = ParseAddress(text);
  return a.ok() ? a->Bare() : std::string(text);
}

}  // namespace net
