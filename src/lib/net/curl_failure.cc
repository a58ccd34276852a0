#include "net/curl_failure.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <cerrno>
#endif

namespace net {
namespace {

// libcurl hands on the socket layer's error: errno here, WSAGetLastError's
// code on Windows.
#ifdef _WIN32
constexpr long kRefusedErrno = WSAECONNREFUSED;
constexpr long kTimedOutErrno = WSAETIMEDOUT;
#else
constexpr long kRefusedErrno = ECONNREFUSED;
constexpr long kTimedOutErrno = ETIMEDOUT;
#endif

}  // namespace

RoundTripResult::Failure ClassifyCurlFailure(const CurlFailureFacts& f) {
  using F = RoundTripResult::Failure;
  switch (f.code) {
    case CURLE_OK:
      return F::kNone;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return F::kNameLookup;
    case CURLE_COULDNT_CONNECT:
      if (f.os_errno == kRefusedErrno) return F::kRefused;
      if (f.os_errno == kTimedOutErrno) return F::kConnectTimeout;
      return F::kConnect;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return F::kTls;
    case CURLE_TOO_MANY_REDIRECTS:
      return F::kRedirectLoop;
    case CURLE_OPERATION_TIMEDOUT:
      // libcurl's connect limit spans the lookup, the connect and the
      // handshake; its total limit the whole exchange.
      if (f.ready) return F::kTimeout;
      if (!f.resolved) return F::kNameLookupTimeout;
      if (!f.connected) return F::kConnectTimeout;
      return f.https ? F::kTls : F::kConnectTimeout;
    default:
      return F::kOther;
  }
}

}  // namespace net
