#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "base/win32_util.h"
#include "probes/tcp_connect.h"

namespace probes {
namespace {

// The first version of the TCP statistics that WSAIoctl(SIO_TCP_INFO)
// gives (Windows 10 1703 on), declared here as Microsoft documents it
// (TCP_INFO_v0 in mstcpip.h): mingw-w64's headers may lack it.
struct TcpInfoV0 {
  int State;  // TCPSTATE
  ULONG Mss;
  ULONG64 ConnectionTimeMs;
  BOOLEAN TimestampsEnabled;
  ULONG RttUs;
  ULONG MinRttUs;
  ULONG BytesInFlight;
  ULONG Cwnd;
  ULONG SndWnd;
  ULONG RcvWnd;
  ULONG RcvBuf;
  ULONG64 BytesOut;
  ULONG64 BytesIn;
  ULONG BytesReordered;
  ULONG BytesRetrans;
  ULONG FastRetrans;
  ULONG DupAcksIn;
  ULONG TimeoutEpisodes;
  UCHAR SynRetrans;
};
constexpr DWORD kSioTcpInfo = _WSAIORW(IOC_VENDOR, 39);  // SIO_TCP_INFO

// Whether the SYN of the connected socket had to be sent again; false when
// the system does not tell (before Windows 10 1703).
bool SynRetransmitted(SOCKET s) {
  DWORD version = 0;
  TcpInfoV0 info{};
  DWORD got = 0;
  if (::WSAIoctl(s, kSioTcpInfo, &version, sizeof version, &info, sizeof info, &got, nullptr, nullptr) != 0)
    return false;
  return got >= offsetof(TcpInfoV0, SynRetrans) + sizeof info.SynRetrans && info.SynRetrans > 0;
}

class Socket {
 public:
  explicit Socket(SOCKET s) : s_(s) {}
  ~Socket() {
    if (s_ != INVALID_SOCKET) ::closesocket(s_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  SOCKET get() const { return s_; }

 private:
  SOCKET s_;
};

}  // namespace

ConnectResult TcpConnectOnce(const std::string& ip, uint16_t port, std::chrono::milliseconds limit) {
  if (!base::win32::WinsockReady()) return ConnectResult::kFailed;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;  // never a name lookup
  addrinfo* found = nullptr;
  if (::getaddrinfo(ip.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr) {
    return ConnectResult::kFailed;
  }
  int family = found->ai_family;
  sockaddr_storage addr{};
  int addr_len = static_cast<int>(found->ai_addrlen);
  std::memcpy(&addr, found->ai_addr, found->ai_addrlen);
  ::freeaddrinfo(found);

  Socket s(
      ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
  if (s.get() == INVALID_SOCKET) return ConnectResult::kFailed;
  u_long non_blocking = 1;
  if (::ioctlsocket(s.get(), FIONBIO, &non_blocking) != 0) return ConnectResult::kFailed;
  if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&addr), addr_len) == 0) return ConnectResult::kConnected;
  if (::WSAGetLastError() != WSAEWOULDBLOCK) return ConnectResult::kFailed;

  // select, not WSAPoll: older Windows versions' WSAPoll does not report a
  // refused connection. A failed connect shows in the except set.
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s.get(), &writable);
  FD_SET(s.get(), &failed);
  timeval wait{static_cast<long>(limit.count() / 1000), static_cast<long>(limit.count() % 1000 * 1000)};
  int n = ::select(0, nullptr, &writable, &failed, &wait);
  if (n == 0) return ConnectResult::kTimedOut;
  if (n < 0 || FD_ISSET(s.get(), &failed)) return ConnectResult::kFailed;
  return SynRetransmitted(s.get()) ? ConnectResult::kRetransmitted : ConnectResult::kConnected;
}

}  // namespace probes
