/*
 * Runs a loopback HTTP stub: the constructor binds a kernel-chosen port and starts AcceptLoop,
 * which hands each connection to a Serve thread. Serve parses one request, records it under mu_,
 * asks the handler for raw reply bytes, writes them and closes. The destructor sets stopping_,
 * stops the listener and shuts down open sockets, so every thread wakes and can be joined.
 */
#include "testing/http_stub_server.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "testing/sockets.h"

namespace testing_support {
namespace {

// One receive of up to 8 KiB; false on end of stream or error, and callers then drop the request
// unrecorded.
bool ReadMore(int fd, std::string& buf) {
  char chunk[8192];
  long n = RecvSome(fd, chunk, sizeof chunk);
  if (n <= 0) return false;
  buf.append(chunk, static_cast<size_t>(n));
  return true;
}

// Loops over partial sends; a failed send ends the write without reporting it.
void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    long n = SendSome(fd, data.data(), data.size());
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

HttpStubServer::HttpStubServer(std::function<std::string(const StubRequest&)> handler)
    : handler_(std::move(handler)) {
  listen_fd_ = OpenTcpSocket();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, read back by getsockname below.
  addr.sin_port = 0;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0) {
    throw std::runtime_error("stub server: cannot listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

HttpStubServer::~HttpStubServer() {
  // Set before the listener stops, so the failing AcceptConn makes AcceptLoop return instead of
  // retrying.
  stopping_ = true;
  StopListening(listen_fd_);
  acceptor_.join();
  ReleaseListener(listen_fd_);
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Shutting down both directions wakes workers blocked in a read so they finish.
    for (int fd : open_fds_) ShutdownBoth(fd);
    workers.swap(workers_);
  }
  // Joined outside the lock because each Serve takes mu_ as it ends.
  for (auto& t : workers) t.join();
}

std::string HttpStubServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<StubRequest> HttpStubServer::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

std::string HttpStubServer::Reply(int status, const std::vector<std::string>& headers, std::string_view body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " Status\r\n";
  for (const auto& h : headers) out += h + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  out.append(body);
  return out;
}

void HttpStubServer::AcceptLoop() {
  for (;;) {
    int fd = AcceptConn(listen_fd_);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    std::lock_guard<std::mutex> lock(mu_);
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { Serve(fd); });
  }
}

void HttpStubServer::Serve(int fd) {
  std::string buf;
  size_t head_end;
  while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
    if (!ReadMore(fd, buf)) return;
  }
  StubRequest req;
  std::string head = buf.substr(0, head_end);
  buf.erase(0, head_end + 4);
  size_t line_end = head.find("\r\n");
  std::string line = head.substr(0, line_end);
  // Split on the first and the last space: "GET /a b HTTP/1.1" gives the target "/a b".
  size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  req.method = line.substr(0, sp1);
  req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    std::string h = head.substr(pos, e - pos);
    size_t colon = h.find(':');
    if (colon != std::string::npos) {
      // Only spaces after the colon are skipped; the rest of the line is the value.
      size_t v = h.find_first_not_of(' ', colon + 1);
      req.header.Add(h.substr(0, colon), v == std::string::npos ? "" : h.substr(v));
    }
    pos = e + 2;
  }
  // Each chunk is a hex size line, the data and a CRLF: "5\r\nhello\r\n0\r\n\r\n" gives "hello",
  // and the zero chunk ends the loop.
  if (Lower(req.header.Get("Transfer-Encoding")) == "chunked") {
    for (;;) {
      size_t e;
      while ((e = buf.find("\r\n")) == std::string::npos) {
        if (!ReadMore(fd, buf)) return;
      }
      size_t n = std::strtoul(buf.substr(0, e).c_str(), nullptr, 16);
      while (buf.size() < e + 2 + n + 2) {
        if (!ReadMore(fd, buf)) return;
      }
      req.body.append(buf, e + 2, n);
      buf.erase(0, e + 2 + n + 2);
      if (n == 0) break;
    }
  } else {
    // strtoul gives 0 for text without digits, so a request without a usable length gets an empty
    // body.
    size_t n = std::strtoul(req.header.Get("Content-Length").c_str(), nullptr, 10);
    while (buf.size() < n) {
      if (!ReadMore(fd, buf)) return;
    }
    req.body = buf.substr(0, n);
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Recorded before the handler runs, so a test sees the request even when the reply is silence.
    requests_.push_back(req);
  }
  std::string reply = handler_(req);
  if (reply.empty()) {
    // Silence: hold the connection until the client gives up or we stop.
    while (!stopping_ && !WaitReadable(fd, 100)) {
    }
  } else {
    WriteAll(fd, reply);
  }
  // The write side is shut so the client sees the end of the reply.
  ShutdownWrite(fd);
  std::lock_guard<std::mutex> lock(mu_);
  // The descriptor leaves open_fds_ under the lock before it is closed, so the destructor never
  // shuts down a closed number.
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  CloseSocket(fd);
}

}  // namespace testing_support
