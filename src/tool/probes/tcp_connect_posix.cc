#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>

#include "platform/unique_fd_posix.h"
#include "probes/tcp_connect.h"

namespace probes {
namespace {

// Whether the kernel sent a segment of the connection again, its SYN
// included (Linux counts a SYN sent again in tcpi_total_retrans, in the
// SYN_SENT state and after the handshake alike).
bool Retransmitted([[maybe_unused]] int fd) {
#ifdef __linux__
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return false;
  return info.tcpi_total_retrans > 0;
#else
  return false;
#endif
}

}  // namespace

ConnectResult TcpConnectOnce(const std::string& ip, uint16_t port, std::chrono::milliseconds limit) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;  // never a name lookup
  addrinfo* found = nullptr;
  if (::getaddrinfo(ip.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr) {
    return ConnectResult::kFailed;
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);

  platform::UniqueFd fd(::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return ConnectResult::kFailed;
  if (::connect(fd.get(), found->ai_addr, found->ai_addrlen) == 0) return ConnectResult::kConnected;
  if (errno != EINPROGRESS) return ConnectResult::kFailed;

  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return Retransmitted(fd.get()) ? ConnectResult::kRetransmitted : ConnectResult::kTimedOut;
    pollfd p{fd.get(), POLLOUT, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ConnectResult::kFailed;
    if (n == 0) return Retransmitted(fd.get()) ? ConnectResult::kRetransmitted : ConnectResult::kTimedOut;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return ConnectResult::kFailed;
    return Retransmitted(fd.get()) ? ConnectResult::kRetransmitted : ConnectResult::kConnected;
  }
}

}  // namespace probes
