// The HTTP fetch probe: one GET of a URL, recorded as a finding with the
// request as sent, the response status and headers, the body size, the phase
// times and the connection it came over.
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

// GETs `url` through a new transport (FetchTransportOptions) and records
// the fetch as a finding titled `testname`. `host`, when not empty, goes in
// the Host header while the connection goes to the URL's host and port.
// Sends User-Agent "Korvanix/1.0", Accept "*/*", then the first value of each
// name in `extra` (replacing those two where named). The body is streamed:
// counted as it arrives (after inflating) and, when `outfile` is not empty,
// saved to it through a temporary file that replaces it once the body is
// complete. Returns the body's byte count, or 0 when any step failed, saving
// included. Credentials (URL password, Authorization, Proxy-Authorization,
// Cookie) are sent as given but recorded masked.
int64_t doCurlTest(std::string_view testname, const std::string& host, const std::string& url, bool isHttps,
                   const HeaderSet& extra, const std::string& outfile);

// doCurlTest over a given transport.
int64_t doCurlWith(net::Transport& transport, std::string_view testname, const std::string& host,
                   const std::string& url, const HeaderSet& extra, const std::string& outfile);

}  // namespace download
