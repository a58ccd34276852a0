/*
 * Parses recorded tracer fixtures in several languages and platforms, plus inline text, and checks
 * target, reach, hop count and selected hops field by field.
 */
#include "diagnosis/route_parse.h"

#include <gtest/gtest.h>

#include "diagnosis/fixture_test_util.h"

namespace diagnosis {
namespace {

using Rtts = std::vector<std::optional<double>>;
// An empty optional stands for a probe that timed out, the way ParseHop records "*".
constexpr std::optional<double> kLost;

// One hop to check: its position in hops, its printed number and the fields ParseHop fills.
struct HopCase {
  size_t index;
  int number;
  std::string address;
  Rtts rtts;
  int timeouts;
  bool unreachable;
};

// Expected results for one fixture file, with only some hops listed in detail.
struct RouteCase {
  std::string fixture;
  std::string target;
  size_t hop_count;
  bool reached;
  std::vector<HopCase> hops;  // the hops worth checking
};

TEST(ParseRoute, Fixtures) {
  const RouteCase cases[] = {
      {"tracert.en.txt",
       "203.0.113.10",
       5,
       true,
       {{0, 1, "192.168.1.1", {0.0, 0.0, 0.0}, 0, false},
        {2, 3, "", {kLost, kLost, kLost}, 3, false},
        {4, 5, "203.0.113.10", {85.0, 84.0, kLost}, 1, false}}},
      // "<1 毫秒": the unit is read by position, not by its word.
      {"tracert.zh.gbk.txt",
       "203.0.113.10",
       5,
       true,
       {{0, 1, "192.168.1.1", {0.0, 0.0, 0.0}, 0, false},
        {2, 3, "", {kLost, kLost, kLost}, 3, false},
        {4, 5, "203.0.113.10", {7.0, 8.0, kLost}, 1, false}}},
      {"traceroute.linux.txt",
       "203.0.113.10",
       5,
       true,
       {{2, 3, "", {kLost, kLost, kLost, kLost}, 4, false},
        // Two routers answered the probes of one hop.
        {3, 4, "198.51.100.34", {12.301, 11.870, 12.002, 12.110}, 0, false},
        {4, 5, "203.0.113.10", {85.120, 84.900, kLost, 85.300}, 1, false}}},
      {"traceroute-unreached.linux.txt",
       "198.51.100.7",
       20,
       false,
       {{1, 2, "10.10.0.1", {3.208, 3.117, 3.090, 3.051}, 0, false},
        {19, 20, "", {kLost, kLost, kLost, kLost}, 4, false}}},
      {"traceroute-host-unreachable.linux.txt",
       "198.51.100.7",
       2,
       false,
       {{1, 2, "192.168.1.1", {3072.123, 3071.998, 3071.950, kLost}, 1, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    Route r = ParseRoute(Fixture(c.fixture));
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(r.reached, c.reached);
    ASSERT_EQ(r.hops.size(), c.hop_count);
    // Every fixture's hops must be numbered 1, 2, 3… with no line skipped or merged.
    for (size_t i = 0; i < r.hops.size(); ++i) EXPECT_EQ(r.hops[i].number, static_cast<int>(i + 1));
    for (const HopCase& h : c.hops) {
      SCOPED_TRACE(h.number);
      // The index is the hop's position in the parsed list. Number is checked separately, so a
      // misparsed line shows as a number mismatch.
      const Hop& got = r.hops[h.index];
      EXPECT_EQ(got.number, h.number);
      EXPECT_EQ(got.address, h.address);
      EXPECT_EQ(got.rtts_ms, h.rtts);
      EXPECT_EQ(got.timeouts, h.timeouts);
      EXPECT_EQ(got.unreachable, h.unreachable);
    }
  }
}

TEST(ParseRoute, OutputShapes) {
  // The name did not resolve: no target, no hops.
  Route unresolved = ParseRoute("Unable to resolve target system name nosuch.example.\r\n");
  EXPECT_EQ(unresolved.target, "");
  EXPECT_TRUE(unresolved.hops.empty());
  EXPECT_FALSE(unresolved.reached);

  // Hop names next to addresses (a run without -n), IPv6, and the target
  // listed but every probe lost: not reached.
  Route v6 = ParseRoute(
      "traceroute to dl.example.com (2001:db8::10), 20 hops max, 80 byte packets\n"
      " 1  gw.example.net (2001:db8::1)  0.410 ms  0.380 ms\n"
      " 2  2001:db8::10  * *\n");
  EXPECT_EQ(v6.target, "2001:db8::10");
  ASSERT_EQ(v6.hops.size(), 2u);
  EXPECT_EQ(v6.hops[0].address, "2001:db8::1");
  EXPECT_EQ(v6.hops[0].rtts_ms, (Rtts{0.410, 0.380}));
  // Hop 2 shows the target address, but both its probes timed out, so the target never answered.
  EXPECT_FALSE(v6.reached);
}

}  // namespace
}  // namespace diagnosis
