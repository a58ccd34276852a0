// The kind of a failed certificate check, from OpenSSL's verify result (as
// libcurl reports it in CURLINFO_SSL_VERIFYRESULT; the name check of
// net/tls_name_check reports a name mismatch the same way).
#pragma once

#include "diagnosis/evidence.h"

namespace diagnosis {

// X509_V_OK gives kNone; an expired or not yet valid certificate kExpired;
// a host name or IP mismatch kNameMismatch; a chain that leads to no trusted
// root (unknown or missing issuer, self-signed, untrusted) kUntrusted; every
// other code kOther.
TlsFailure TlsFailureFromVerifyResult(long verify_result);

}  // namespace diagnosis
