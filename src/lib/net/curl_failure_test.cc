/*
 * Runs ClassifyCurlFailure over a table of facts and expected kinds. Each facts entry is
 * aggregate-initialised in field order (code, os_errno, resolved, connected, ready, https), so any
 * trailing fields left out stay zero or false.
 */
#include "net/curl_failure.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <cerrno>
#endif

namespace net {
namespace {

#ifdef _WIN32
constexpr long kRefused = WSAECONNREFUSED;
constexpr long kTimedOut = WSAETIMEDOUT;
// An error that is neither refused nor timed out, so it classifies as a plain connect failure.
constexpr long kUnreachable = WSAENETUNREACH;
#else
constexpr long kRefused = ECONNREFUSED;
constexpr long kTimedOut = ETIMEDOUT;
constexpr long kUnreachable = ENETUNREACH;
#endif

// For example, {CURLE_OPERATION_TIMEDOUT, 0, true, true, false, true} passes resolved and
// connected but not ready, and https picks kTls; the same facts with https false give
// kConnectTimeout.
TEST(ClassifyCurlFailure, StageFromLibcurlsFacts) {
  using F = RoundTripResult::Failure;
  struct Case {
    const char* what;
    CurlFailureFacts facts;
    F want;
  };
  // For a timeout, ready is checked before resolved: the kept-connection case has resolved false
  // yet ready true, and it still gives kTimeout.
  const Case cases[] = {
      {"ok", {CURLE_OK}, F::kNone},
      {"no such name", {CURLE_COULDNT_RESOLVE_HOST}, F::kNameLookup},
      {"no such proxy name", {CURLE_COULDNT_RESOLVE_PROXY}, F::kNameLookup},
      {"refused", {CURLE_COULDNT_CONNECT, kRefused, true}, F::kRefused},
      {"connect timed out in the system", {CURLE_COULDNT_CONNECT, kTimedOut, true}, F::kConnectTimeout},
      {"unreachable", {CURLE_COULDNT_CONNECT, kUnreachable, true}, F::kConnect},
      {"no system error", {CURLE_COULDNT_CONNECT, 0, true}, F::kConnect},
      {"lookup cut by the connect limit", {CURLE_OPERATION_TIMEDOUT, 0, false}, F::kNameLookupTimeout},
      {"connect cut by the limit", {CURLE_OPERATION_TIMEDOUT, 0, true, false}, F::kConnectTimeout},
      {"TLS handshake cut by the limit", {CURLE_OPERATION_TIMEDOUT, 0, true, true, false, true}, F::kTls},
      {"plain http connected, not ready (a proxy)",
       {CURLE_OPERATION_TIMEDOUT, 0, true, true, false, false},
       F::kConnectTimeout},
      {"exchange cut by the total limit", {CURLE_OPERATION_TIMEDOUT, 0, true, true, true, true}, F::kTimeout},
      {"kept connection, then the total limit", {CURLE_OPERATION_TIMEDOUT, 0, false, true, true}, F::kTimeout},
      {"certificate", {CURLE_PEER_FAILED_VERIFICATION, 0, true, true, false, true}, F::kTls},
      {"handshake", {CURLE_SSL_CONNECT_ERROR, 0, true, true, false, true}, F::kTls},
      {"redirect loop", {CURLE_TOO_MANY_REDIRECTS, 0, true, true, true}, F::kRedirectLoop},
      {"reset while reading", {CURLE_RECV_ERROR, 0, true, true, true}, F::kOther},
  };
  for (const Case& c : cases) {
    // The case text labels any mismatch.
    EXPECT_EQ(ClassifyCurlFailure(c.facts), c.want) << c.what;
  }
}

}  // namespace
}  // namespace net
