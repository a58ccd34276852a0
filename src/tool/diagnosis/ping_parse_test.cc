/*
 * Checks ParsePing against recorded outputs and hand-written transcripts, comparing every field of
 * the result with one expected PingCase. Each case runs under SCOPED_TRACE of its fixture string,
 * so a failure names the output it came from. Fixtures reads a named file, and OutputShapes passes
 * the case's own text straight to the parser.
 */
#include "diagnosis/ping_parse.h"

#include <gtest/gtest.h>

#include "diagnosis/fixture_test_util.h"

namespace diagnosis {
namespace {

// The expectation for a figure the parser must leave empty, such as the loss without statistics or
// the times without a reply.
constexpr std::optional<double> kNone;

struct PingCase {
  // A fixture file name in Fixtures; the raw output itself in OutputShapes.
  std::string fixture;
  std::string address;
  int sent, received;
  std::optional<double> loss, min, avg, max;
};

void ExpectStats(const PingStats& got, const PingCase& c) {
  EXPECT_EQ(got.address, c.address);
  EXPECT_EQ(got.sent, c.sent);
  EXPECT_EQ(got.received, c.received);
  // Two figures match when both are empty, or when both are set and differ by under 1e-6, so means
  // such as (0.066 + 0.049 + 0.043) / 3 need no exact float equality.
  auto near = [](std::optional<double> a, std::optional<double> b) {
    return a.has_value() == b.has_value() && (!a || std::abs(*a - *b) < 1e-6);
  };
  // On failure the parsed figure is printed, with -1 standing for an empty one.
  EXPECT_TRUE(near(got.loss_percent, c.loss)) << got.loss_percent.value_or(-1);
  EXPECT_TRUE(near(got.min_ms, c.min)) << got.min_ms.value_or(-1);
  EXPECT_TRUE(near(got.avg_ms, c.avg)) << got.avg_ms.value_or(-1);
  EXPECT_TRUE(near(got.max_ms, c.max)) << got.max_ms.value_or(-1);
}

// Loss is 100 * (sent - received) / sent, so 5 sent and 4 received give 20; an unresolved name
// yields no statistics, hence 0 sent and every figure empty.
TEST(ParsePing, Fixtures) {
  const PingCase cases[] = {
      // Windows, English and Chinese: replies counted by TTL=, times by =Nms.
      {"ping-loss.en.txt", "203.0.113.10", 5, 4, 20.0, 84.0, 85.0, 86.0},
      {"ping-loss.zh.gbk.txt", "203.0.113.10", 5, 4, 20.0, 7.0, 7.75, 9.0},
      {"ping-lan.en.txt", "192.168.1.1", 5, 5, 0.0, 0.0, 0.2, 1.0},  // "<1ms" is 0
      // Windows reports 0% loss; no reply came from the target.
      {"ping-unreachable.en.txt", "198.51.100.7", 5, 0, 100.0, kNone, kNone, kNone},
      {"ping-unreachable.zh.gbk.txt", "198.51.100.7", 5, 0, 100.0, kNone, kNone, kNone},
      {"ping-unknown-host.en.txt", "", 0, 0, kNone, kNone, kNone, kNone},
      {"ping-unknown-host.zh.gbk.txt", "", 0, 0, kNone, kNone, kNone, kNone},
      // Linux iputils.
      {"ping-ok.linux.txt", "127.0.0.1", 3, 3, 0.0, 0.043, (0.066 + 0.049 + 0.043) / 3, 0.066},
      {"ping-loss.linux.txt", "203.0.113.10", 5, 4, 20.0, 84.9, 85.3, 86.1},
      {"ping-all-lost.linux.txt", "203.0.113.99", 5, 0, 100.0, kNone, kNone, kNone},
      {"ping-unreachable.linux.txt", "198.51.100.7", 5, 0, 100.0, kNone, kNone, kNone},
      {"ping-ipv6.linux.txt", "::1", 2, 2, 0.0, 0.057, (0.057 + 0.084) / 2, 0.084},
      {"ping-unknown-host.linux.txt", "", 0, 0, kNone, kNone, kNone, kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    ExpectStats(ParsePing(Fixture(c.fixture)), c);
  }
}

TEST(ParsePing, OutputShapes) {
  // In the first case Windows' own Average = 2ms is not taken: the reply times 5 and 0 give a mean
  // of 2.5. In the DUP case the received count 2 comes from the statistics, and skipping the 3.00
  // ms line leaves times 1 and 2, a mean of 1.5.
  const PingCase cases[] = {
      // Windows writes no TTL in IPv6 replies: the time and the address make
      // the reply.
      {"\r\nPinging 2001:db8::10 with 32 bytes of data:\r\n"
       "Reply from 2001:db8::10: time=5ms \r\n"
       "Reply from 2001:db8::10: time<1ms \r\n"
       "\r\nPing statistics for 2001:db8::10:\r\n"
       "    Packets: Sent = 2, Received = 2, Lost = 0 (0% loss),\r\n"
       "Approximate round trip times in milli-seconds:\r\n"
       "    Minimum = 0ms, Maximum = 5ms, Average = 2ms\r\n",
       "2001:db8::10", 2, 2, 0.0, 0.0, 2.5, 5.0},
      // A duplicate reply is not a second reply.
      {"PING 192.0.2.1 (192.0.2.1) 56(84) bytes of data.\n"
       "64 bytes from 192.0.2.1: icmp_seq=1 ttl=64 time=1.00 ms\n"
       "64 bytes from 192.0.2.1: icmp_seq=1 ttl=64 time=3.00 ms (DUP!)\n"
       "64 bytes from 192.0.2.1: icmp_seq=2 ttl=64 time=2.00 ms\n"
       "\n--- 192.0.2.1 ping statistics ---\n"
       "2 packets transmitted, 2 received, +1 duplicates, 0% packet loss, time 1001ms\n",
       "192.0.2.1", 2, 2, 0.0, 1.0, 1.5, 2.0},
      // Cut short before the statistics: the replies count, the loss is unknown.
      {"PING 192.0.2.1 (192.0.2.1) 56(84) bytes of data.\n"
       "64 bytes from 192.0.2.1: icmp_seq=1 ttl=64 time=4.0 ms\n",
       "192.0.2.1", 0, 1, kNone, 4.0, 4.0, 4.0},
      // Quiet output: the summary line carries the times.
      {"PING 192.0.2.1 (192.0.2.1) 56(84) bytes of data.\n\n--- 192.0.2.1 ping statistics ---\n"
       "5 packets transmitted, 5 received, 0% packet loss, time 4005ms\n"
       "rtt min/avg/max/mdev = 1.500/2.000/2.500/0.300 ms\n",
       "192.0.2.1", 5, 5, 0.0, 1.5, 2.0, 2.5},
      {"", "", 0, 0, kNone, kNone, kNone, kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    ExpectStats(ParsePing(c.fixture), c);
  }
}

}  // namespace
}  // namespace diagnosis
