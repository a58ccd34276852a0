/*
 * Checks Annotate against scripted lookups that record each address asked. Each test compares the
 * annotated text with the lookups made, and one also checks the collected answers. The table
 * covers caching, retried failures, IPv6 white space and brackets, and sanitizing. Separate tests
 * cover the deadline, the character cut, the bound on distinct addresses and a long, repetitive
 * report.
 */
#include "report/annotate.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

namespace report {
namespace {

using Clock = std::chrono::steady_clock;

// A lookup from a table, recording what it was asked.
struct FakeLookup {
  std::map<std::string, std::vector<std::string>> answers;  // successive answers per ip; last repeats
  std::vector<std::string> asked;

  // The lambda captures this, so the FakeLookup must outlive every Annotate call using it; an
  // unlisted ip, or one with no answers, gets an empty Place, which Annotate neither shows nor
  // caches.
  LocationLookup Fn() {
    return [this](std::string_view ip, Clock::time_point) {
      asked.emplace_back(ip);
      auto it = answers.find(std::string(ip));
      if (it == answers.end() || it->second.empty()) return Place{};
      std::string a = it->second.front();
      if (it->second.size() > 1) it->second.erase(it->second.begin());
      return Place{a};
    };
  }
};

// An hour ahead, so no table case meets the deadline and every needed lookup is made.
Clock::time_point Later() { return Clock::now() + std::chrono::hours(1); }

TEST(Annotate, Table) {
  const struct {
    const char* name;
    std::string in;
    std::map<std::string, std::vector<std::string>> answers;
    std::string want;
    std::vector<std::string> asked;
  } cases[] = {
      {"no address", "\nPING example\nno numbers here", {}, "\nPING example\nno numbers here", {}},
      {"same address twice, one lookup",
       "from 10.0.0.1: icmp\nfrom 10.0.0.1: icmp",
       {{"10.0.0.1", {"X"}}},
       "from 10.0.0.1[X]: icmp\nfrom 10.0.0.1[X]: icmp",
       {"10.0.0.1"}},
      {"failed lookup is not cached",
       "a 1.1.1.1 b 1.1.1.1 c 1.1.1.1",
       {{"1.1.1.1", {"", "Y"}}},
       "a 1.1.1.1 b 1.1.1.1[Y] c 1.1.1.1[Y]",
       {"1.1.1.1", "1.1.1.1"}},
      {"every lookup fails", "8.8.8.8 and 9.9.9.9", {}, "8.8.8.8 and 9.9.9.9", {"8.8.8.8", "9.9.9.9"}},
      {"version number is an address",
       "curl 7.88.1.2 ok",
       {{"7.88.1.2", {"Nowhere"}}},
       "curl 7.88.1.2[Nowhere] ok",
       {"7.88.1.2"}},
      {"no boundary needed", "1234.5.6.7890", {{"234.5.6.789", {"L"}}}, "1234.5.6.789[L]0", {"234.5.6.789"}},
      {"location blanks kept", "ip 1.2.3.4", {{"1.2.3.4", {"R  I"}}}, "ip 1.2.3.4[R  I]", {"1.2.3.4"}},
      {"IPv6 with its white space",
       "Dns resolver: \n2001:db8::1\n\nTesting command: x",
       {{" \n2001:db8::1\n\n", {"US"}}},
       "Dns resolver: \n2001:db8::1\n\n[US]Testing command: x",
       {" \n2001:db8::1\n\n"}},
      {"IPv6 zone ends at a blank",
       "addr fe80::1%eth0 up\nnext",
       {{" fe80::1%eth0 ", {"LAN"}}},
       "addr fe80::1%eth0 [LAN]up\nnext",
       {" fe80::1%eth0 "}},
      {"IPv6 in brackets: after the closing one",
       "GET http://[::1]:8080/x\n> Host: [2001:db8::5]",
       {{"::1", {"Testland"}}, {"2001:db8::5", {"Far"}}},
       "GET http://[::1][Testland]:8080/x\n> Host: [2001:db8::5][Far]",
       {"::1", "2001:db8::5"}},
      {"IPv6 in brackets with a zone; the rest of the URL is not asked",
       "http://[::1%25lo]/x?sig=secret",
       {{"::1%25lo", {"Z"}}},
       "http://[::1%25lo][Z]/x?sig=secret",
       {"::1%25lo"}},
      {"unannotated bracketed IPv6 stays as it was", "[::1]:80", {}, "[::1]:80", {"::1"}},
      {"location text made safe: no forged line, no escape sequence",
       "from 10.0.0.1 x",
       {{"10.0.0.1", {"A\n\n[ > FAKE SECTION < ]\r\x1b[2J\xff"}}},
       "from 10.0.0.1[A\\x0a\\x0a[ > FAKE SECTION < ]\\x0d\\x1b[2J\xEF\xBF\xBD] x",
       {"10.0.0.1"}},
      {"v4 pass first, then v6 on its result",
       "10.0.0.1 then 2001:db8::2",
       {{"10.0.0.1", {"A"}}, {" 2001:db8::2", {"B"}}},
       "10.0.0.1[A] then 2001:db8::2[B]",
       {"10.0.0.1", " 2001:db8::2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own copy of the answers, since FakeLookup pops them as they are used.
    FakeLookup f{c.answers, {}};
    EXPECT_EQ(Annotate(c.in, f.Fn(), Later()), c.want);
    EXPECT_EQ(f.asked, c.asked);
  }
}

TEST(Annotate, SpentDeadlineStopsLookupsButKeepsCachedOnes) {
  FakeLookup none{{{"1.1.1.1", {"A"}}}, {}};
  EXPECT_EQ(Annotate("x 1.1.1.1 y", none.Fn(), Clock::now() - std::chrono::seconds(1)), "x 1.1.1.1 y");
  EXPECT_TRUE(none.asked.empty());

  // The first lookup uses up the time: later new addresses stay bare, a
  // repeat of the first still gets its cached location.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(200);
  std::vector<std::string> asked;
  std::vector<Clock::time_point> given;
  LocationLookup slow = [&](std::string_view ip, Clock::time_point d) {
    asked.emplace_back(ip);
    given.push_back(d);
    std::this_thread::sleep_until(deadline + std::chrono::milliseconds(50));
    return Place{"Far"};
  };
  EXPECT_EQ(Annotate("1.1.1.1 2.2.2.2 1.1.1.1", slow, deadline), "1.1.1.1[Far] 2.2.2.2 1.1.1.1[Far]");
  EXPECT_EQ(asked, std::vector<std::string>{"1.1.1.1"});
  // The lookup receives Annotate's deadline unchanged.
  EXPECT_EQ(given, std::vector<Clock::time_point>{deadline});
}

// One thousand two-byte characters are cut to kMaxLocationChars, which is 128 characters or 256
// bytes, without splitting a pair.
TEST(Annotate, LocationTextCutToWholeCharacters) {
  std::string huge;
  for (int i = 0; i < 1000; ++i) huge += "\xC3\xA9";  // e acute
  FakeLookup f{{{"1.2.3.4", {huge}}}, {}};
  std::string want = "a 1.2.3.4[";
  for (size_t i = 0; i < kMaxLocationChars; ++i) want += "\xC3\xA9";
  EXPECT_EQ(Annotate("a 1.2.3.4", f.Fn(), Later()), want + "]");
}

TEST(Annotate, DistinctAddressesLookedUpAreBounded) {
  std::string in;
  for (size_t i = 0; i <= kMaxAddresses; ++i)
    in += " 10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".1";
  in += " 10.0.0.1";  // the first again: its location is known
  std::vector<std::string> asked;
  LocationLookup all = [&](std::string_view ip, Clock::time_point) {
    asked.emplace_back(ip);
    return Place{"L"};
  };
  const std::string out = Annotate(in, all, Later());
  EXPECT_EQ(asked.size(), kMaxAddresses);
  const std::string last =
      " 10." + std::to_string(kMaxAddresses / 256) + "." + std::to_string(kMaxAddresses % 256) + ".1";
  EXPECT_TRUE(out.ends_with(last + " 10.0.0.1[L]")) << out.substr(out.size() - 60);
}

TEST(Annotate, AnswersCarryThePartsOfTheLocationShownMadeSafe) {
  std::map<std::string, int> calls;
  LocationLookup lookup = [&](std::string_view ip, Clock::time_point) {
    // 10.0.0.2 is found only when asked again.
    if (ip == "10.0.0.2" && calls[std::string(ip)]++ == 0) return Place{};
    if (ip == "10.0.0.3") return Place{};
    return Place{"R C I", "Land", "R", "C\n[ > FAKE < ]", "I"};
  };
  std::vector<record::Location> answers;
  Annotate("10.0.0.1 10.0.0.2 10.0.0.3 10.0.0.2 10.0.0.1", lookup, Later(), &answers);
  ASSERT_EQ(answers.size(), 3u);
  const struct {
    std::string address, location, country, region, city, isp;
  } want[] = {
      {"10.0.0.1", "R C I", "Land", "R", "C\\x0a[ > FAKE < ]", "I"},
      {"10.0.0.2", "R C I", "Land", "R", "C\\x0a[ > FAKE < ]", "I"},
      {"10.0.0.3", "", "", "", "", ""},
  };
  for (size_t i = 0; i < answers.size(); ++i) {
    const record::Location& l = answers[i];
    EXPECT_EQ(
        (std::vector{l.address, l.location, l.country, l.region, l.city, l.isp}),
        (std::vector{want[i].address, want[i].location, want[i].country, want[i].region, want[i].city, want[i].isp}))
        << i;
  }
}

// All fifty thousand lines name one address and must each be annotated after a single lookup.
TEST(Annotate, LargeReportWithManyRepeats) {
  std::string in, want;
  for (int i = 0; i < 50000; ++i) {
    in += "\n64 bytes from 10.1.2.3: icmp_seq=" + std::to_string(i);
    want += "\n64 bytes from 10.1.2.3[Z]: icmp_seq=" + std::to_string(i);
  }
  FakeLookup f{{{"10.1.2.3", {"Z"}}}, {}};
  EXPECT_EQ(Annotate(in, f.Fn(), Later()), want);
  EXPECT_EQ(f.asked.size(), 1u);
}

}  // namespace
}  // namespace report
