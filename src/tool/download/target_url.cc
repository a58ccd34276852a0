#include "download/target_url.h"

#include "net/host_address.h"
#include "net/idna.h"
#include "net/url.h"

namespace download {
namespace {

// Where the host of the URL text's authority begins and ends (brackets of
// an IPv6 literal included), and where its port ends.
struct HostSpan {
  size_t begin = std::string_view::npos;
  size_t end = 0;
  size_t port_end = 0;
};

HostSpan FindHost(std::string_view url) {
  HostSpan span;
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return span;
  size_t start = sep + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  // The user info ends at the first "@", as the URL parser reads it.
  size_t at = url.substr(start, end - start).find('@');
  span.begin = at == std::string_view::npos ? start : start + at + 1;
  if (span.begin < end && url[span.begin] == '[') {
    size_t close = url.find(']', span.begin);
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
  if (t.domain.starts_with("-")) return base::Error::New("host begins with \"-\"");
  t.host_header = u->host;
  return t;
}

std::string ReplaceHost(std::string_view url, std::string_view replacement) {
  HostSpan span = FindHost(url);
  if (span.begin == std::string_view::npos) return std::string(url);
  base::Result<net::Address> a = net::ParseAddress(replacement);
  std::string out(url.substr(0, span.begin));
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
