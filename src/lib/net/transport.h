// The HTTP transport seam. Callers hand a Request and a ResponseHandler to a
// Transport; the real one sits on libcurl (curl_transport.cc), tests and
// wrappers (the upload token transport) implement the same interface.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "net/headers.h"
#include "net/request.h"

namespace net {

struct Response {
  int status_code = 0;
  std::string status;  // code and reason as the server sent them: "200 OK"
  Headers header;
  // Declared body length; -1 when unknown (no Content-Length, chunked, or
  // the transport inflates a compressed body; the header keeps the
  // Content-Encoding and Content-Length lines as the server sent them).
  // 0 for 1xx, 204 and 304 replies, which have no body.
  int64_t content_length = -1;
};

// Phase times of one exchange, each measured from the start of the exchange.
struct Timings {
  std::chrono::microseconds name_lookup{0};
  std::chrono::microseconds connect{0};
  std::chrono::microseconds tls_handshake{0};   // 0 for plain http
  std::chrono::microseconds start_transfer{0};  // first response byte
  std::chrono::microseconds total{0};
};

// Receives the final response (after redirects) on the calling thread.
class ResponseHandler {
 public:
  virtual ~ResponseHandler() = default;
  // Once, when the status line and all headers have arrived.
  virtual void OnResponse(const Response& resp) = 0;
  // Body bytes as they arrive, after inflating where the transport inflates.
  // A failed Error aborts the exchange and becomes its error.
  virtual base::Error OnBody(std::string_view chunk) = 0;
  // Each redirect that is being followed (a 3xx with a Location header),
  // before the response it leads to; not called for the final response.
  virtual void OnRedirect(const Response& /*resp*/) {}
  // Body bytes of the current response received on the wire so far (before
  // inflating), called now and then while the body arrives. The libcurl
  // transport calls it only when it has a response-header limit.
  virtual void OnWireProgress(int64_t /*wire_bytes*/) {}
  // Before each request goes out (the first and each redirect's), once its
  // connection is set up (TLS included) or taken from the kept ones: the
  // address and port connected to (the proxy's, through a proxy). The
  // exchange waits meanwhile, and the time spent here counts in its
  // Timings (start_transfer, total) like any other time it takes.
  virtual void OnConnected(const std::string& /*ip*/, int /*port*/) {}
};

// The connection the final response came over, as far as it is known.
struct Connection {
  std::string remote_ip;  // the address actually connected to; empty: none
  int remote_port = 0;
  std::string http_version;  // "1.1", "2"
  int64_t redirects = 0;     // redirects followed
  // https only: the session and the server's certificate.
  std::string tls_version;  // "TLSv1.3"; empty for plain http
  std::string tls_cipher;
  std::string cert_subject;
  std::string cert_issuer;
  std::optional<std::chrono::system_clock::time_point> cert_expiry;
};

struct [[nodiscard]] RoundTripResult {
  base::Error err;
  // True once OnResponse was called: an error then happened while reading
  // the body (or was returned by OnBody).
  bool got_response = false;
  Timings timings;
  // Body bytes of the final response as received on the wire: before
  // inflating, without transfer framing. Equals the bytes handed to OnBody
  // unless the transport inflated the body.
  int64_t wire_body_bytes = 0;
  Connection conn;
  // "ip:port" ("[v6]:port") of the last connection attempt, whether or not
  // it succeeded; empty when none was made (a kept connection, no address).
  std::string tried_address;
  // Where a failed exchange broke down, as far as the transport can tell,
  // so that a caller can name the cause without reading the error text.
  enum class Failure {
    kNone,
    kNameLookup,         // the name did not resolve
    kNameLookupTimeout,  // the resolver gave no answer within the connect limit
    kRefused,            // the address refused the connection
    kConnectTimeout,     // no answer to the connection attempts within the limit
    kConnect,            // any other connect failure (unreachable, ...)
    kTls,                // the TLS handshake failed or did not finish in time
    kTimeout,            // connected, no response within the limit
    kRedirectLoop,       // more redirects than allowed
    kOther,
  };
  Failure failure = Failure::kNone;
  // The certificate check's result (OpenSSL's X509_V_* code) when the TLS
  // handshake failed on it; 0 otherwise.
  long tls_verify_result = 0;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Sends `req` (consuming its body) and delivers the response to `h`.
  // Safe to call from several threads at once.
  //
  // The libcurl transport sends the first value of every header under its
  // canonical name, and only what the request carries plus the body framing
  // (Content-Length or chunked, which the transport owns: such lines in
  // `req.header` are ignored). A "Host" line in `req.header` is sent only
  // when `req.host` is empty. A header name or method that is not a token,
  // or a value holding CR, LF or NUL, fails the exchange before anything is
  // sent. A declared body length of 0 sends no body; POST, PUT and PATCH
  // then say "Content-Length: 0". A body that ends before its declared
  // length, or fails, aborts the exchange with that error.
  virtual RoundTripResult RoundTrip(Request& req, ResponseHandler& h) = 0;
};

struct TransportOptions {
  using ms = std::chrono::milliseconds;
  // Connection set-up limit: name lookup, TCP connect and TLS handshake.
  // Zero: no limit of our own.
  ms connect_timeout{0};
  // Limit from the request having been written until the response headers
  // have arrived. Zero: none. The body is limited only by total_timeout.
  ms response_header_timeout{0};
  // Limit on the whole exchange, from its start until the body has ended
  // (connection, headers and body together). Zero: none.
  ms total_timeout{0};
  // TCP keep-alive probe interval; zero: keep-alive off.
  std::chrono::seconds tcp_keepalive{0};
  // Use http_proxy/https_proxy/no_proxy from the environment; otherwise no
  // proxy at all.
  bool proxy_from_environment = false;
  // Ask for gzip and inflate the body, except when the request carries its
  // own Accept-Encoding or a Range header.
  bool transparent_gzip = false;
  // Follow redirects, at most this many; 0 follows none.
  long max_redirects = 10;
  // Keep connections open for later requests of this transport.
  bool reuse_connections = true;
  // Accept a server certificate that is valid for the request's Host
  // override, or for the host of its connect_to, instead of the URL's host
  // (the chain is verified either way).
  bool accept_override_name = false;
  // The address family of the connections. kAny takes whatever the resolver
  // gives, in its order; kV4/kV6 connect over that family only, so that a
  // name with both kinds of addresses can be measured over each. Nothing
  // else of the connection (names, TLS, proxy) is chosen here.
  enum class Family { kAny, kV4, kV6 };
  Family family = Family::kAny;
};

// The libcurl transport. Trust roots: the system's, or the PEM bundle named
// by SSL_CERT_FILE when that variable is set.
std::shared_ptr<Transport> NewCurlTransport(TransportOptions opts);

// A response with its whole body in memory, for small RPC replies.
struct BufferedResponse {
  Response resp;
  std::string body;
};

// Sends the request and collects the body, refusing bodies larger than
// `max_body` bytes.
base::Result<BufferedResponse> RoundTripBuffered(Transport& t, Request& req, int64_t max_body = 64 << 20);

}  // namespace net
