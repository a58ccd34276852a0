// The HTTP fetch probe: one GET of a URL, written into the report as a
// section with the request as sent, the response status and headers, and the
// body size and time to the response.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "download/parse_headers.h"
#include "net/transport.h"

namespace download {

// The transport of one fetch: 10 s to set up the connection (name lookup
// included), 10 s from the request being written to the response header, no
// limit on the body; gzip asked for and inflated only for http; a server
// certificate valid for the URL's host or for the Host override; no proxy.
net::TransportOptions FetchTransportOptions(bool isHttps);

// A fetch aimed at another server than its URL names (-from): the request
// goes out for `named_url` (the URL with its own host name, which TLS sends
// as the server name) over a connection to `address` ("host", "host:port",
// "[v6]:port"; its port, when given, replaces the URL's). The certificate
// may name the URL's host, the Host override or the address.
struct AimedAt {
  std::string named_url;
  std::string address;
};

// Writes the banner `testname`, then does doCurl.
int64_t doCurlTest(std::string_view testname, const std::string& host, const std::string& url, bool isHttps,
                   const HeaderSet& extra, const std::string& outfile, const AimedAt* aim = nullptr);

// GETs `url` through a new transport (FetchTransportOptions). `host`, when
// not empty, goes in the Host header while the connection goes to the URL's
// host and port (or to `aim`'s address, when given: `url` is then what the
// report shows). Sends User-Agent "Korvanix/1.0", Accept "*/*", then the
// first value of each name in `extra` (replacing those two where named); a
// "Host" in `extra` becomes the host override instead. Each redirect
// followed is listed as "\n> Redirected: STATUS => LOCATION"; server text
// is made safe and Set-Cookie values are masked. After a body that broke
// off, the statistics of what arrived follow the failure line.
// The body is streamed: counted as it arrives (after inflating) and, when
// `outfile` is not empty, saved to it through a temporary file that replaces
// it once the body is complete. Returns the body's byte count, or 0 when any
// step failed, saving included. Credentials (URL password, Authorization,
// Proxy-Authorization, Cookie) are sent as given but shown masked.
int64_t doCurl(const std::string& host, const std::string& url, bool isHttps, const HeaderSet& extra,
               const std::string& outfile, const AimedAt* aim = nullptr);

// The phase lines that follow "Time Elapsed" in the statistics: name lookup,
// connect, TLS handshake (https only), transfer time of the whole exchange and
// the average speed over the body as received on the wire (`wire_bytes`; 0:
// not counted, the body bytes then), one "> Label: value\n" line each, and
// "> Bytes on the wire: N bytes\n" when the wire count differs from the body.
std::string PhaseLines(const net::Timings& t, int64_t body_bytes, bool https, int64_t wire_bytes = 0);

// doCurl over a given transport.
int64_t doCurlWith(net::Transport& transport, const std::string& host, const std::string& url, const HeaderSet& extra,
                   const std::string& outfile, const AimedAt* aim = nullptr);

}  // namespace download
