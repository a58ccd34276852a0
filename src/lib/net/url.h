// URL parsing on libcurl's URL API, and the query escaping of form values.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace net {

struct Url {
  std::string scheme;    // lower case: "http"
  std::string user;      // user-info name, percent-decoded; empty when none
  std::string password;  // user-info password, percent-decoded
  bool has_password = false;
  std::string host;      // as in the URL; an IPv6 literal keeps its brackets
                         // (and its zone, as "%25zone")
  std::string port;      // as written; empty when the URL has none
  std::string path;      // percent-decoded ("%" without two hex digits stays);
                         // "/" when the URL has none
  std::string raw_query; // without "?", as written; empty when none

  // The host without brackets (a zone as "%zone"): the name or address the
  // network commands get.
  std::string Hostname() const;
  // host, plus ":" and the port when the URL names one.
  std::string HostPort() const;
};

// Parses an absolute URL. Fails on text libcurl cannot parse, on a missing
// scheme or host (also "http:///x", which libcurl alone would read as the
// host "x"), and on control characters or blanks in the text.
base::Result<Url> ParseUrl(std::string_view text);

// Percent-encodes a text for use as a query value (blank as "+", letters,
// digits and "-_.~" unchanged), as HTML forms encode it.
std::string QueryEscape(std::string_view s);

}  // namespace net
