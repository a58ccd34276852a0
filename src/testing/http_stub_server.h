// A tiny HTTP/1.1 server on 127.0.0.1 (a free port) for unit tests: each
// connection gets its own thread, each request is recorded and answered with
// the raw bytes that the test's handler returns, then the connection closes.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/headers.h"

namespace testing_support {

struct StubRequest {
  std::string method;
  std::string target;  // path and query as sent
  net::Headers header;
  std::string body;
};

class HttpStubServer {
 public:
  // `handler` returns the whole reply: status line, headers, blank line and
  // body. An empty text means "answer nothing" (the connection stays open
  // until the server stops).
  explicit HttpStubServer(std::function<std::string(const StubRequest&)> handler);
  ~HttpStubServer();
  HttpStubServer(const HttpStubServer&) = delete;
  HttpStubServer& operator=(const HttpStubServer&) = delete;

  int port() const { return port_; }
  std::string Url(std::string_view path) const;  // "http://127.0.0.1:PORT" + path
  std::vector<StubRequest> requests() const;

  // A reply with the given status, extra header lines ("Name: value") and
  // body, with its Content-Length.
  static std::string Reply(int status, const std::vector<std::string>& headers, std::string_view body);

 private:
  void AcceptLoop();
  void Serve(int fd);

  std::function<std::string(const StubRequest&)> handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::vector<StubRequest> requests_;  // guarded by mu_
  std::vector<std::thread> workers_;   // guarded by mu_
  std::vector<int> open_fds_;          // guarded by mu_
};

}  // namespace testing_support
