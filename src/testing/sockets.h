// Sockets for the loopback test servers: the few calls they make, the same
// on POSIX and on Windows. A socket is held in an int on both: Windows
// documents that only the low 32 bits of a SOCKET are significant.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <cstddef>

namespace testing_support {

#ifdef _WIN32
using socklen_t = int;
#endif

// A TCP socket that child processes do not inherit; -1 on failure.
inline int OpenTcpSocket(int family = AF_INET) {
#ifdef _WIN32
  SOCKET s =
      ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
#else
  return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
}

// The next connection on a listening socket; -1 once the listener stopped.
inline int AcceptConn(int listen_fd) {
#ifdef _WIN32
  SOCKET s = ::accept(static_cast<SOCKET>(listen_fd), nullptr, nullptr);
  if (s != INVALID_SOCKET) {
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    // Under Wine a blocking send can stay blocked after the server shuts the
    // connection down to stop (seen about once in three runs of a test whose
    // client gave up on a redirect loop); a send time limit bounds it.
    DWORD send_limit_ms = 10000;
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&send_limit_ms), sizeof send_limit_ms);
  }
  return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
#else
  for (;;) {
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0 || (errno != EINTR && errno != ECONNABORTED)) return fd;
  }
#endif
}

// send/recv: bytes moved, <= 0 on failure or end. A send to a peer that has
// gone fails instead of raising SIGPIPE.
inline long SendSome(int fd, const char* data, size_t n) {
#ifdef _WIN32
  return ::send(static_cast<SOCKET>(fd), data, static_cast<int>(n > 1u << 30 ? 1u << 30 : n), 0);
#else
  return ::send(fd, data, n, MSG_NOSIGNAL);
#endif
}
inline long RecvSome(int fd, char* buf, size_t n) {
#ifdef _WIN32
  return ::recv(static_cast<SOCKET>(fd), buf, static_cast<int>(n > 1u << 30 ? 1u << 30 : n), 0);
#else
  return ::recv(fd, buf, n, 0);
#endif
}

// Whether data (or the end) arrived within `ms` milliseconds.
inline bool WaitReadable(int fd, int ms) {
#ifdef _WIN32
  WSAPOLLFD p{static_cast<SOCKET>(fd), POLLRDNORM, 0};
  return ::WSAPoll(&p, 1, ms) > 0;
#else
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
#endif
}

// Ends the sending direction.
inline void ShutdownWrite(int fd) {
#ifdef _WIN32
  ::shutdown(static_cast<SOCKET>(fd), SD_SEND);
#else
  ::shutdown(fd, SHUT_WR);
#endif
}

// Ends both directions; a thread blocked on the connection returns.
inline void ShutdownBoth(int fd) {
#ifdef _WIN32
  ::shutdown(static_cast<SOCKET>(fd), SD_BOTH);
#else
  ::shutdown(fd, SHUT_RDWR);
#endif
}

inline void CloseSocket(int fd) {
#ifdef _WIN32
  ::closesocket(static_cast<SOCKET>(fd));
#else
  ::close(fd);
#endif
}

// Stops a listening socket so that a thread blocked in AcceptConn returns;
// ReleaseListener frees it once that thread has ended. (Shutting a listener
// down wakes accept on Linux only; on Windows closing it does.)
inline void StopListening(int fd) {
#ifdef _WIN32
  ::closesocket(static_cast<SOCKET>(fd));
#else
  ::shutdown(fd, SHUT_RDWR);
#endif
}
inline void ReleaseListener([[maybe_unused]] int fd) {
#ifndef _WIN32
  ::close(fd);
#endif
}

}  // namespace testing_support
