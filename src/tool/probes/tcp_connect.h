// One timed TCP connection, opened and closed at once: the probe of path
// latency that needs no privilege (no raw sockets, no ICMP) on any system.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace probes {

enum class ConnectResult {
  kConnected,  // the handshake completed (the connection is closed again)
  kTimedOut,   // no answer within the limit
  kFailed,     // refused, unreachable, or the address is not one
  // The SYN had to be sent more than once, whether the handshake then
  // completed or not: the time is the retransmission timer's, not the
  // path's. Only where the system tells (Linux TCP_INFO, Windows
  // SIO_TCP_INFO); elsewhere such a connect is kConnected or kTimedOut.
  kRetransmitted,
};

// Opens a TCP connection to `ip` (an IPv4 or IPv6 address; no name lookup
// is made, so the time is the path's alone) and `port`, waits at most
// `limit` for the handshake, and closes it at once without sending data.
// The socket is not inherited by child processes. Thread-safe.
ConnectResult TcpConnectOnce(const std::string& ip, uint16_t port, std::chrono::milliseconds limit);

}  // namespace probes
