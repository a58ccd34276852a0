// The outgoing HTTP request that every client of the program builds and the
// transport sends: method, absolute URL, an optional Host override, headers,
// and an optional streamed body with its declared length.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/io.h"
#include "net/headers.h"

namespace net {

struct Request {
  std::string method = "GET";
  std::string url;   // absolute http:// or https:// URL, sent as given
  std::string host;  // Host header override; empty: the URL's host and port
  // Where to connect instead of the URL's host and port: "host", "host:port",
  // "[v6]" or "[v6]:port" (no port: the URL's). The URL's host still names
  // the server in TLS (SNI) and, without an override, in the Host header;
  // redirects to another host or port connect there directly. Empty: the
  // URL's host and port.
  std::string connect_to;
  Headers header;
  // The body, read once while the request is sent; null for none.
  std::unique_ptr<base::ReadCloser> body;
  // Bytes the body yields; -1 when not declared (sent chunked). A request
  // with a body of declared length 0 sends an empty body.
  int64_t content_length = 0;
};

}  // namespace net
