/*
 * Maps an OpenSSL certificate verify result onto the report's few TlsFailure kinds with one
 * switch; any code not listed, including unknown values, falls to kOther.
 */
#include "diagnosis/tls_failure.h"

#include <openssl/x509_vfy.h>

namespace diagnosis {

TlsFailure TlsFailureFromVerifyResult(long verify_result) {
  switch (verify_result) {
    case X509_V_OK:
      return TlsFailure::kNone;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return TlsFailure::kExpired;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return TlsFailure::kNameMismatch;
    // These issuer and self-signed codes all mean the chain reached no trusted root.
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
      return TlsFailure::kUntrusted;
    default:
      return TlsFailure::kOther;
  }
}

}  // namespace diagnosis
