#include "net/url.h"

#include <curl/curl.h>

#include <memory>

#include "base/strings.h"

namespace net {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Reads one part; empty when the URL has none.
std::string Part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* v = nullptr;
  if (curl_url_get(u, part, &v, flags) != CURLUE_OK || v == nullptr) return {};
  std::string out(v);
  curl_free(v);
  return out;
}

// Decodes every valid %XX escape; a "%" that starts no valid escape stays
// as it is, as libcurl sends it.
std::string PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && base::HexValue(s[i + 1]) >= 0 && base::HexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(base::HexValue(s[i + 1]) * 16 + base::HexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// libcurl reads "http:///x" as the host "x"; a URL names its host right
// after "//", so such text has no host.
bool HasAuthorityHost(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || text.substr(colon + 1, 2) != "//") return false;
  std::string_view authority = text.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return !authority.empty() && authority.front() != ':';
}

}  // namespace

std::string Url::Hostname() const {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    // An IPv6 zone is written "%25zone" in a URL and "%zone" elsewhere.
    std::string inner = host.substr(1, host.size() - 2);
    if (size_t zone = inner.find("%25"); zone != std::string::npos) inner.erase(zone + 1, 2);
    return inner;
  }
  return host;
}

std::string Url::HostPort() const { return port.empty() ? host : host + ":" + port; }

base::Result<Url> ParseUrl(std::string_view text) {
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u <= ' ' || u == 0x7f) return base::Error::New("invalid character in URL");
  }
  UrlHandle h(curl_url());
  if (!h) return base::Error::New("out of memory");
  std::string s(text);
  CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return base::Error::New(std::string("parse \"") + s + "\": " + curl_url_strerror(rc));
  Url u;
  u.scheme = Part(h.get(), CURLUPART_SCHEME);
  u.host = Part(h.get(), CURLUPART_HOST);
  if (u.scheme.empty() || u.host.empty() || !HasAuthorityHost(text))
    return base::Error::New("parse \"" + s + "\": missing host");
  if (u.host.front() == '[') {
    // libcurl hands out an IPv6 zone separately; keep it with the address.
    std::string zone = Part(h.get(), CURLUPART_ZONEID);
    if (!zone.empty()) u.host.insert(u.host.size() - 1, "%25" + zone);
  }
  u.port = Part(h.get(), CURLUPART_PORT);
  // Parts are decoded here rather than by libcurl, which refuses escapes
  // such as %00 and would leave the part empty.
  u.user = PercentDecode(Part(h.get(), CURLUPART_USER));
  char* pw = nullptr;
  if (curl_url_get(h.get(), CURLUPART_PASSWORD, &pw, 0) == CURLUE_OK && pw != nullptr) {
    u.password = PercentDecode(pw);
    u.has_password = true;
    curl_free(pw);
  }
  u.path = PercentDecode(Part(h.get(), CURLUPART_PATH));
  if (u.path.empty()) u.path = "/";
  u.raw_query = Part(h.get(), CURLUPART_QUERY);
  return u;
}

std::string QueryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace net
