// A small HTTP/1.1 server on 127.0.0.1 for transport tests: plain or TLS,
// keep-alive, request bodies with Content-Length or chunked. It records
// every request as it arrived on the wire and lets a test handler write
// any response bytes it likes (or none), so faults can be staged.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace testing_support {

struct ServerRequest {
  std::string method;
  std::string target;  // as on the request line
  // Header lines as received: names in the case the client sent.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // after undoing chunked framing
  bool chunked = false;
  int connection = 0;  // 1 for the first connection the server accepted

  // Values of every header line whose name equals `name` exactly.
  std::vector<std::string> Exact(std::string_view name) const;
  // Values of every header line whose name matches ignoring case.
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const { return !Values(name).empty(); }
  // The first value under the name ignoring case, "" when none.
  std::string Get(std::string_view name) const;
};

// The connection a handler answers on.
class ServerConn {
 public:
  virtual ~ServerConn() = default;
  virtual bool Write(std::string_view data) = 0;
  // Waits for `d` or until the server stops; false when it stopped.
  virtual bool Sleep(std::chrono::milliseconds d) = 0;
  // Closes the connection once the handler returns.
  virtual void CloseAfter() = 0;
  // Resets the connection (TCP RST, plain HTTP) once the handler returns:
  // what was written before still goes out first.
  virtual void ResetAfter() = 0;
};

// A whole response: status line, the given header lines, Content-Length
// (unless the headers set their own framing) and the body.
std::string HttpResponse(int code, std::string_view reason,
                         const std::vector<std::pair<std::string, std::string>>& headers = {},
                         std::string_view body = {});

class HttpTestServer {
 public:
  using Handler = std::function<void(const ServerRequest&, ServerConn&)>;

  // Plain HTTP; the handler answers every request.
  explicit HttpTestServer(Handler handler);
  // TLS with the given PEM certificate and key.
  HttpTestServer(Handler handler, const std::string& cert_file, const std::string& key_file);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" (or https), no trailing slash.
  std::string base_url() const;
  // "127.0.0.1:PORT".
  std::string host_port() const;

  std::vector<ServerRequest> requests() const;
  int connections() const { return connections_.load(); }

 private:
  class Conn;
  void Start();
  void AcceptLoop();
  void Serve(int fd, int id);

  Handler handler_;
  SSL_CTX* tls_ = nullptr;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::thread acceptor_;

  mutable std::mutex mu_;
  std::condition_variable stopped_cv_;
  bool stopping_ = false;                // guarded by mu_
  std::vector<int> open_fds_;            // guarded by mu_
  std::vector<std::thread> workers_;     // guarded by mu_
  std::vector<ServerRequest> requests_;  // guarded by mu_
};

// A loopback port on which nothing listens (bound, then released).
int UnusedPort();

}  // namespace testing_support
