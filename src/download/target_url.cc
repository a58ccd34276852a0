#include "download/target_url.h"

#include "net/url.h"

namespace download {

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
  base::Result<net::Url> u = net::ParseUrl(t.url);
  if (!u.ok()) return u.error();
  if (u->host.empty()) return base::Error::New("missing host");
  t.domain = u->Hostname();
  t.host_header = u->host;
  return t;
}

std::string ReplaceHost(std::string_view url, std::string_view replacement) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::string(url);
  size_t start = sep + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  // The user info ends at the first "@", as the URL parser reads it.
  size_t at = url.substr(start, end - start).find('@');
  size_t host_begin = at == std::string_view::npos ? start : start + at + 1;
  size_t host_end;
  if (host_begin < end && url[host_begin] == '[') {
    size_t close = url.find(']', host_begin);
    host_end = (close == std::string_view::npos || close >= end) ? end : close + 1;
  } else {
    host_end = url.find(':', host_begin);
    if (host_end == std::string_view::npos || host_end > end) host_end = end;
  }
  std::string out(url.substr(0, host_begin));
  out.append(replacement);
  out.append(url.substr(host_end));
  return out;
}

}  // namespace download
