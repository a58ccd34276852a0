#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "probes/tcp_connect.h"
#include "testing/full_listener_posix.h"

namespace probes {
namespace {

using namespace std::chrono_literals;

// Whether a connection to `port` is still in SYN_SENT after its SYN was sent
// again, as /proc/net/tcp tells (its "retrnsmt" column).
bool SynSentAgainTo(uint16_t port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits;
    size_t colon = remote.find(':');
    if (colon == std::string::npos || std::stoul(remote.substr(colon + 1), nullptr, 16) != port) continue;
    if (state == "02" && std::stoul(retransmits, nullptr, 16) > 0) return true;
  }
  return false;
}

TEST(TcpConnectOnce, SynSentAgainIsNoMeasure) {
  testing_support::FullListener server;
  ASSERT_NE(server.port(), 0);

  // Never answered: the SYN goes out again after a second, well within the
  // limit.
  EXPECT_EQ(TcpConnectOnce("127.0.0.1", server.port(), 2500ms), ConnectResult::kRetransmitted);

  // Answered, but only once the SYN was sent again: the place in the queue
  // is freed when the retransmission is seen.
  std::thread opener([&] {
    auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!SynSentAgainTo(server.port()) && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(10ms);  // polling the kernel's table for the event
    server.Accept();
  });
  EXPECT_EQ(TcpConnectOnce("127.0.0.1", server.port(), 10000ms), ConnectResult::kRetransmitted);
  opener.join();
}

}  // namespace
}  // namespace probes
