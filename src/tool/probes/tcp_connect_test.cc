#include "probes/tcp_connect.h"

#include <gtest/gtest.h>

#include "probes/latency_probe.h"
#include "testing/sockets.h"

namespace probes {
namespace {

using namespace std::chrono_literals;

// A listener on 127.0.0.1 with a port of the system's choice.
struct Listener {
  int fd = -1;
  uint16_t port = 0;
  Listener() {
    fd = testing_support::OpenTcpSocket();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;  // ws2tcpip.h declares it on Windows too
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ADD_FAILURE() << "no loopback listener";
      return;
    }
    port = ntohs(a.sin_port);
  }
  ~Listener() {
    if (fd >= 0) testing_support::CloseSocket(fd);
  }
};

TEST(TcpConnectOnce, LoopbackConnectsAndClosesAtOnce) {
  Listener server;
  ASSERT_NE(server.port, 0);
  EXPECT_EQ(TcpConnectOnce("127.0.0.1", server.port, 5000ms), ConnectResult::kConnected);

  // The server sees one connection that ends without a byte.
  int conn = testing_support::AcceptConn(server.fd);
  ASSERT_GE(conn, 0);
  ASSERT_TRUE(testing_support::WaitReadable(conn, 5000));
  char byte;
  EXPECT_EQ(testing_support::RecvSome(conn, &byte, 1), 0);
  testing_support::CloseSocket(conn);

  // The real connect and clock behind the probe give a figure.
  LatencyProbe probe("127.0.0.1", server.port, TcpConnectOnce, [] { return std::chrono::steady_clock::now(); });
  probe.MeasureIdle();
  ASSERT_TRUE(probe.IdleMs().has_value());
  EXPECT_GE(*probe.IdleMs(), 0.0);
}

TEST(TcpConnectOnce, FailsWithoutAListenerOrAnAddress) {
  uint16_t port;
  {
    Listener gone;
    port = gone.port;
  }  // closed: nothing listens on the port now
  EXPECT_EQ(TcpConnectOnce("127.0.0.1", port, 5000ms), ConnectResult::kFailed);
  // A name is no address: nothing is looked up.
  EXPECT_EQ(TcpConnectOnce("localhost", port, 5000ms), ConnectResult::kFailed);
  EXPECT_EQ(TcpConnectOnce("", port, 5000ms), ConnectResult::kFailed);
}

}  // namespace
}  // namespace probes
