// Where a failed libcurl transfer broke down, from libcurl's own facts (its
// result code, the system's error of the last connect, how far the
// connection got) rather than from its message text.
#pragma once

#include <curl/curl.h>

#include "net/transport.h"

namespace net {

// What is known about a transfer that ended with `code`. The stages are
// those of the request that failed: after a redirect, of the connection to
// its target.
struct CurlFailureFacts {
  CURLcode code = CURLE_OK;
  long os_errno = 0;       // CURLINFO_OS_ERRNO: the system's error of the last connect
  bool resolved = false;   // the name lookup ended (a socket was opened for a connect)
  bool connected = false;  // the TCP connection (to the server, or the proxy) stood
  bool ready = false;      // set up for the request, TLS included
  bool https = false;
};

// kNone for CURLE_OK. A timeout (CURLE_OPERATION_TIMEDOUT) is named by the
// stage it cut: the name lookup, the connect, the TLS handshake (https), or
// the exchange after the connection was ready. A failed connect is "refused"
// only when the system said so (ECONNREFUSED), a connect timeout when it
// timed out (ETIMEDOUT), otherwise any connect failure.
RoundTripResult::Failure ClassifyCurlFailure(const CurlFailureFacts& f);

}  // namespace net
