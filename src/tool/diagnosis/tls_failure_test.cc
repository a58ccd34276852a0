/*
 * Checks TlsFailureFromVerifyResult against a table of verify codes, at least one per kind,
 * including revoked and bad-signature codes that must fall through to kOther.
 */
#include "diagnosis/tls_failure.h"

#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

namespace diagnosis {
namespace {

TEST(TlsFailureFromVerifyResult, Kinds) {
  const struct {
    long code;
    TlsFailure want;
  } cases[] = {
      {X509_V_OK, TlsFailure::kNone},
      {X509_V_ERR_CERT_HAS_EXPIRED, TlsFailure::kExpired},
      {X509_V_ERR_CERT_NOT_YET_VALID, TlsFailure::kExpired},
      {X509_V_ERR_HOSTNAME_MISMATCH, TlsFailure::kNameMismatch},
      {X509_V_ERR_IP_ADDRESS_MISMATCH, TlsFailure::kNameMismatch},
      {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, TlsFailure::kUntrusted},
      {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, TlsFailure::kUntrusted},
      {X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, TlsFailure::kUntrusted},
      {X509_V_ERR_CERT_REVOKED, TlsFailure::kOther},
      {X509_V_ERR_CERT_SIGNATURE_FAILURE, TlsFailure::kOther},
  };
  // Streaming the code into the failure message shows which row failed, since every case runs
  // inside this one test.
  for (const auto& c : cases) EXPECT_EQ(TlsFailureFromVerifyResult(c.code), c.want) << c.code;
}

}  // namespace
}  // namespace diagnosis
