// A loopback listener whose accept queue is full (POSIX only): the kernel
// drops every further SYN, so a connect to it gets no answer at all, as
// behind a firewall that drops packets, while its SYN is sent again and
// again. Accept() frees the queue's one place, so the next SYN sent again is
// answered.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace testing_support {

class FullListener {
 public:
  FullListener() {
    // A backlog of 0 holds one established connection: the filler's.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 0) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (filler_ < 0 || ::connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    port_ = ntohs(a.sin_port);
  }
  ~FullListener() {
    if (accepted_ >= 0) ::close(accepted_);
    if (filler_ >= 0) ::close(filler_);
    if (fd_ >= 0) ::close(fd_);
  }
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;

  // 0 when the listener could not be set up.
  uint16_t port() const { return port_; }
  std::string host_port() const { return "127.0.0.1:" + std::to_string(port_); }

  // Takes the filler's connection off the queue: the next connection
  // attempt that arrives is answered (once).
  bool Accept() {
    accepted_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    return accepted_ >= 0;
  }

 private:
  int fd_ = -1;
  int filler_ = -1;
  int accepted_ = -1;
  uint16_t port_ = 0;
};

}  // namespace testing_support
