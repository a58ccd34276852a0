// A server-certificate name check that accepts any of several names, for
// connections whose certificate may be valid for either the host being
// dialled or the name the request carries in its Host header.
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

namespace net {

// True when `cert` is valid for at least one of `names`: host names are
// matched with wildcard rules (no partial-label wildcards), IPv4 and IPv6
// literals (without brackets) against the certificate's IP addresses.
bool CertMatchesAny(X509* cert, const std::vector<std::string>& names);

// Makes connections made from `ctx` verify the peer (chain against the
// context's trust roots, as before) and then require the leaf certificate
// to match one of `names`. The names are copied and live as long as `ctx`.
// False when memory runs out; `ctx` must then not be used.
[[nodiscard]] bool InstallNameCheck(SSL_CTX* ctx, std::vector<std::string> names);

}  // namespace net
