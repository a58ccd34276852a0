/*
 * Runs a loopback HTTP/1.1 test server, plain or TLS: Start binds a kernel-chosen port and starts
 * AcceptLoop, which numbers each connection and starts a Serve thread. Serve does the TLS
 * handshake when set up, then loops on keep-alive: Conn reads and parses a request, it is recorded
 * under mu_, and the handler writes through the Conn until it asks to close or the stream ends.
 * stopping_, open_fds_, workers_ and requests_ are shared under mu_; the destructor sets
 * stopping_, wakes sleepers and readers, and joins every thread.
 */
#include "testing/http_test_server.h"

#include <algorithm>
#include <csignal>
#include <mutex>
#include <stdexcept>

#include "base/strings.h"
#include "testing/sockets.h"

namespace testing_support {
namespace {

using base::EqualFold;

// Strips spaces and tabs on both sides and a trailing CR.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

int ListenLoopback(int* port) {
  int fd = OpenTcpSocket();
  if (fd < 0) throw std::runtime_error("socket");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    CloseSocket(fd);
    throw std::runtime_error("bind/listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

// Case-sensitive, unlike Values, so a test can check the exact spelling the client sent.
std::vector<std::string> ServerRequest::Exact(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers)
    if (n == name) out.push_back(v);
  return out;
}

std::vector<std::string> ServerRequest::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers)
    if (EqualFold(n, name)) out.push_back(v);
  return out;
}

std::string ServerRequest::Get(std::string_view name) const {
  auto v = Values(name);
  return v.empty() ? std::string() : v.front();
}

// With an empty reason the line has the code alone, "HTTP/1.1 204". HttpResponse(200, "OK", {},
// "hi") gives "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi".
std::string HttpResponse(int code, std::string_view reason,
                         const std::vector<std::pair<std::string, std::string>>& headers, std::string_view body) {
  std::string out = "HTTP/1.1 " + std::to_string(code);
  if (!reason.empty()) out += " " + std::string(reason);
  out += "\r\n";
  bool framed = false;
  for (const auto& [n, v] : headers) {
    out += n + ": " + v + "\r\n";
    framed = framed || EqualFold(n, "Content-Length") || EqualFold(n, "Transfer-Encoding");
  }
  // A Content-Length or Transfer-Encoding in any case from the caller suppresses this one, so a
  // test can declare a length that does not match the body.
  if (!framed) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  out += body;
  return out;
}

// One accepted connection: a byte stream over the socket or TLS, with a
// read buffer for parsing.
class HttpTestServer::Conn final : public ServerConn {
 public:
  // The Conn does not close fd_; Serve does that after the Conn is gone. It does own ssl_.
  Conn(HttpTestServer& server, int fd, SSL* ssl) : server_(server), fd_(fd), ssl_(ssl) {}
  ~Conn() override { SSL_free(ssl_); }

  bool Write(std::string_view data) override {
    while (!data.empty()) {
      // Goes through TLS when the connection has a session, otherwise straight to the socket;
      // loops over partial writes.
      long n =
          ssl_ ? SSL_write(ssl_, data.data(), static_cast<int>(data.size())) : SendSome(fd_, data.data(), data.size());
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  bool Sleep(std::chrono::milliseconds d) override {
    std::unique_lock<std::mutex> lock(server_.mu_);
    // The wait ends early when the destructor sets stopping_ under mu_ and notifies stopped_cv_.
    return !server_.stopped_cv_.wait_for(lock, d, [&] { return server_.stopping_; });
  }

  void CloseAfter() override { close_ = true; }
  void ResetAfter() override {
    // Closing with a zero linger time sends RST instead of FIN.
    linger l{};
    l.l_onoff = 1;
    l.l_linger = 0;
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
    close_ = true;
  }
  bool close_requested() const { return close_; }

  // Reads one request; false at the end of the stream or on bad input.
  bool ReadRequest(ServerRequest& req) {
    size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos)
      if (!Fill()) return false;
    // Keeps the CRLF of the last header line, so the loop below finds an end for every line.
    std::string head = buf_.substr(0, end + 2);
    buf_.erase(0, end + 4);
    size_t line_end = head.find("\r\n");
    std::string_view line(head.data(), line_end);
    size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    // A request line without two distinct spaces is rejected.
    if (sp1 == std::string_view::npos || sp2 == sp1) return false;
    req.method = std::string(line.substr(0, sp1));
    req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    for (size_t pos = line_end + 2; pos < head.size();) {
      size_t e = head.find("\r\n", pos);
      std::string_view h(head.data() + pos, e - pos);
      pos = e + 2;
      size_t colon = h.find(':');
      if (colon == std::string_view::npos) continue;
      req.headers.emplace_back(std::string(h.substr(0, colon)), std::string(Trim(h.substr(colon + 1))));
    }
    if (EqualFold(req.Get("Transfer-Encoding"), "chunked")) {
      req.chunked = true;
      for (;;) {
        std::string size_line;
        if (!ReadLine(size_line)) return false;
        // stoul reads the leading hex digits, so "1a;ext" gives 26.
        size_t n = std::stoul(size_line, nullptr, 16);
        if (n == 0) {
          // Trailer lines after the zero chunk are read up to the blank line and thrown away.
          std::string trailer;
          do {
            if (!ReadLine(trailer)) return false;
          } while (!trailer.empty());
          break;
        }
        // Reads the CRLF after the data too, then cuts it off.
        if (!ReadExact(n + 2, req.body)) return false;
        req.body.resize(req.body.size() - 2);
      }
    } else if (req.Has("Content-Length")) {
      // Without chunking or Content-Length the body stays empty.
      if (!ReadExact(std::stoull(req.Get("Content-Length")), req.body)) return false;
    }
    return true;
  }

 private:
  // One read of up to 64 KiB into buf_; false on end of stream or error.
  bool Fill() {
    char tmp[64 * 1024];
    long n = ssl_ ? SSL_read(ssl_, tmp, sizeof tmp) : RecvSome(fd_, tmp, sizeof tmp);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
  }
  bool ReadLine(std::string& line) {
    size_t e;
    while ((e = buf_.find("\r\n")) == std::string::npos)
      if (!Fill()) return false;
    line = buf_.substr(0, e);
    buf_.erase(0, e + 2);
    return true;
  }
  bool ReadExact(size_t n, std::string& out) {
    while (buf_.size() < n)
      if (!Fill()) return false;
    out.append(buf_, 0, n);
    buf_.erase(0, n);
    return true;
  }

  HttpTestServer& server_;
  int fd_;
  SSL* ssl_;
  std::string buf_;
  bool close_ = false;
};

HttpTestServer::HttpTestServer(Handler handler) : handler_(std::move(handler)) { Start(); }

HttpTestServer::HttpTestServer(Handler handler, const std::string& cert_file, const std::string& key_file)
    : handler_(std::move(handler)) {
  tls_ = SSL_CTX_new(TLS_server_method());
  // A certificate or key that fails to load throws before any socket is opened.
  if (tls_ == nullptr || SSL_CTX_use_certificate_chain_file(tls_, cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(tls_, key_file.c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("TLS server set-up");
  Start();
}

void HttpTestServer::Start() {
  // A TLS write to a client that has gone away must fail, not kill the
  // test process.
  static std::once_flag ignore_sigpipe;
#ifdef SIGPIPE
  // std::signal changes the handler for the whole process, so call_once sets it once for every
  // server.
  std::call_once(ignore_sigpipe, [] { std::signal(SIGPIPE, SIG_IGN); });
#endif
  listen_fd_ = ListenLoopback(&port_);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

HttpTestServer::~HttpTestServer() {
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set under mu_, the lock AcceptLoop checks it under, so a connection accepted late is closed
    // rather than given a worker.
    stopping_ = true;
    for (int fd : open_fds_) ShutdownBoth(fd);
  }
  // Wakes handlers in Conn::Sleep, which then return false.
  stopped_cv_.notify_all();
  StopListening(listen_fd_);
  acceptor_.join();
  ReleaseListener(listen_fd_);
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Taken only after the acceptor is joined, so no worker can be added later.
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
  SSL_CTX_free(tls_);
}

std::string HttpTestServer::base_url() const { return (tls_ ? "https://" : "http://") + host_port(); }
std::string HttpTestServer::host_port() const { return "127.0.0.1:" + std::to_string(port_); }

std::vector<ServerRequest> HttpTestServer::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

void HttpTestServer::AcceptLoop() {
  for (;;) {
    int fd = AcceptConn(listen_fd_);
    if (fd < 0) return;
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) {
      CloseSocket(fd);
      return;
    }
    open_fds_.push_back(fd);
    // Numbers connections from 1 in the order accepted.
    int id = ++connections_;
    workers_.emplace_back([this, fd, id] { Serve(fd, id); });
  }
}

void HttpTestServer::Serve(int fd, int id) {
  SSL* ssl = nullptr;
  bool ok = true;
  if (tls_) {
    ssl = SSL_new(tls_);
    SSL_set_fd(ssl, fd);
    // A failed handshake skips the request loop; the Conn below still frees the session.
    ok = SSL_accept(ssl) == 1;
  }
  {
    Conn conn(*this, fd, ssl);
    while (ok) {
      ServerRequest req;
      req.connection = id;
      if (!conn.ReadRequest(req)) break;
      {
        std::lock_guard<std::mutex> lock(mu_);
        requests_.push_back(req);
      }
      handler_(req, conn);
      if (conn.close_requested()) break;
    }
    // close_notify is sent only after a successful handshake.
    if (ssl && ok) SSL_shutdown(ssl);
  }
  std::lock_guard<std::mutex> lock(mu_);
  std::erase(open_fds_, fd);
  CloseSocket(fd);
}

// Gives a port that was free a moment ago; nothing listens on it once the socket is closed.
int UnusedPort() {
  int port = 0;
  int fd = ListenLoopback(&port);
  CloseSocket(fd);
  return port;
}

}  // namespace testing_support
