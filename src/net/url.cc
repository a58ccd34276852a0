/*
 * Parses URL text into its parts with libcurl's URL API and builds form-encoded query text.
 * ParseUrl rejects control bytes and spaces itself, lets curl parse the rest with any scheme
 * allowed, and then copies each part out through Part. A URL without a scheme or host is an error.
 * The handle is held in a unique_ptr, so every return path frees it.
 */
#include "net/url.h"

#include <curl/curl.h>

#include <memory>

namespace net {
namespace {

// Lets unique_ptr free the CURLU handle with curl_url_cleanup.
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Reads one part; empty when the URL has none.
std::string Part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* v = nullptr;
  // Any failure and a null answer both give an empty string, so a part that is absent and one that
  // is empty look the same to callers.
  if (curl_url_get(u, part, &v, flags) != CURLUE_OK || v == nullptr) return {};
  std::string out(v);
  // Strings from curl_url_get must be freed with curl_free once they are copied.
  curl_free(v);
  return out;
}

}  // namespace

std::string Url::Hostname() const {
  // Drops the brackets of an IPv6 literal, so "[::1]" gives "::1". Other hosts come back
  // unchanged.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// Keeps the brackets on the host and adds ":port" only when a port was read, so "[::1]" with port
// "8080" gives "[::1]:8080".
std::string Url::HostPort() const { return port.empty() ? host : host + ":" + port; }

base::Result<Url> ParseUrl(std::string_view text) {
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    // Any byte up to and including space, or DEL, fails the whole URL before curl sees it.
    if (u <= ' ' || u == 0x7f) return base::Error::New("invalid character in URL");
  }
  UrlHandle h(curl_url());
  if (!h) return base::Error::New("out of memory");
  std::string s(text);
  // CURLU_NON_SUPPORT_SCHEME makes curl accept schemes it cannot fetch.
  CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return base::Error::New(std::string("parse \"") + s + "\": " + curl_url_strerror(rc));
  Url u;
  u.scheme = Part(h.get(), CURLUPART_SCHEME);
  u.host = Part(h.get(), CURLUPART_HOST);
  if (u.scheme.empty() || u.host.empty()) return base::Error::New("parse \"" + s + "\": missing host");
  u.port = Part(h.get(), CURLUPART_PORT);
  u.user = Part(h.get(), CURLUPART_USER, CURLU_URLDECODE);
  char* pw = nullptr;
  // The password is read directly, not through Part, so that "user:@host" (an empty password) sets
  // has_password while "user@host" does not.
  if (curl_url_get(h.get(), CURLUPART_PASSWORD, &pw, CURLU_URLDECODE) == CURLUE_OK && pw != nullptr) {
    u.password = pw;
    u.has_password = true;
    curl_free(pw);
  }
  u.path = Part(h.get(), CURLUPART_PATH, CURLU_URLDECODE);
  // A URL without a path gets "/".
  if (u.path.empty()) u.path = "/";
  // The query is kept percent-encoded, unlike the user, password and path.
  u.raw_query = Part(h.get(), CURLUPART_QUERY);
  return u;
}

std::string QueryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // Letters, digits and "-_.~" are kept, a space becomes '+', and every other byte becomes %XX in
  // upper-case hex.
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // The high nibble, then the low one: '&' (0x26) gives "%26".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace net
