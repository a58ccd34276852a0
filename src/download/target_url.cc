#include "download/target_url.h"

#include "net/idna.h"
#include "net/url.h"

namespace download {
namespace {

// Where the host of the URL text's authority begins and ends (brackets of
// an IPv6 literal included), and where its port ends.
struct HostSpan {
  // A begin of npos means the text had no "://", and callers leave such a URL alone.
  size_t begin = std::string_view::npos;
  size_t end = 0;
  size_t port_end = 0;
};

HostSpan FindHost(std::string_view url) {
  HostSpan span;
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return span;
  size_t start = sep + 3;
  // The authority ends at the first "/", "?" or "#", or at the end of the text.
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  // The user info ends at the first "@", as the URL parser reads it.
  size_t at = url.substr(start, end - start).find('@');
  span.begin = at == std::string_view::npos ? start : start + at + 1;
  if (span.begin < end && url[span.begin] == '[') {
    size_t close = url.find(']', span.begin);
    // Without a "]" inside the authority, the host runs to the authority's end.
    span.end = (close == std::string_view::npos || close >= end) ? end : close + 1;
  } else {
    span.end = url.find(':', span.begin);
    if (span.end == std::string_view::npos || span.end > end) span.end = end;
  }
  span.port_end = end;
  return span;
}

}  // namespace

base::Result<Target> ResolveTarget(std::string_view testUrl) {
  Target t;
  if (testUrl.starts_with("https://")) {
    t.isHttps = true;
    t.url = std::string(testUrl);
  } else if (testUrl.starts_with("http://")) {
    t.url = std::string(testUrl);
  } else {
    t.url = "http://" + std::string(testUrl);
  }
  // An international name becomes its ASCII form once, here, so that the
  // commands, the Host header and TLS all carry the same name, whatever
  // the locale.
  if (HostSpan span = FindHost(t.url); span.begin != std::string_view::npos && span.end > span.begin) {
    base::Result<std::string> ascii =
        net::HostToAscii(std::string_view(t.url).substr(span.begin, span.end - span.begin));
    if (!ascii.ok()) return ascii.error();
    t.url.replace(span.begin, span.end - span.begin, *ascii);
  }
  base::Result<net::Url> u = net::ParseUrl(t.url);
  if (!u.ok()) return u.error();
  if (u->host.empty()) return base::Error::New("missing host");
  t.domain = u->Hostname();
  // A leading "-" is rejected here, as ParseAddress also does for addresses.
  if (t.domain.starts_with("-")) return base::Error::New("host begins with \"-\"");
  t.host_header = u->host;
  return t;
}

std::string Address::Bare() const {
  // "[::1]" becomes "::1"; any other host is returned unchanged.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

base::Result<Address> ParseAddress(std::string_view text) {
  Address a;
  // "[::1]:443" gives host "[::1]" and port "443"; "[::1]" alone gives no port.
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
    // "h:80" gives host "h" and port "80"; "h:" gives an empty port.
    a.host = std::string(text.substr(0, colon));
    a.port = std::string(text.substr(colon + 1));
  }
  // Text such as ":80" leaves an empty host and is rejected.
  if (a.Bare().empty()) return base::Error::New("empty host");
  if (a.Bare().starts_with("-")) return base::Error::New("host begins with \"-\"");
  return a;
}

std::string HostWithoutPort(std::string_view text) {
  base::Result<Address> a = ParseAddress(text);
  // Text that fails to parse is returned as given.
  return a.ok() ? a->Bare() : std::string(text);
}

std::string ReplaceHost(std::string_view url, std::string_view replacement) {
  HostSpan span = FindHost(url);
  if (span.begin == std::string_view::npos) return std::string(url);
  base::Result<Address> a = ParseAddress(replacement);
  std::string out(url.substr(0, span.begin));
  // A replacement that does not parse is inserted verbatim, and the URL's own port is kept.
  if (!a.ok()) {
    out.append(replacement);
    out.append(url.substr(span.end));
    return out;
  }
  out.append(a->host);
  if (a->port.empty()) {
    out.append(url.substr(span.end));
  } else {
    out += ":" + a->port;
    out.append(url.substr(span.port_end));
  }
  return out;
}

}  // namespace download
