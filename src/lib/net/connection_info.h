// What libcurl knows about the connection of a finished exchange.
#pragma once

#include <curl/curl.h>

#include "net/transport.h"

namespace net {

// Reads the address and port connected to, the HTTP version and the
// redirects followed from `c` after its transfer (before the handle is
// reset).
Connection ReadConnection(CURL* c);

// Fills the TLS fields of `out` (version, cipher, the server certificate's
// subject, issuer and expiry) from the session `c` is using; nothing for
// plain http. Only while the transfer runs (libcurl lets go of the session
// once it is done): call it when a response's status line arrives.
void ReadTlsSession(CURL* c, Connection& out);

}  // namespace net
