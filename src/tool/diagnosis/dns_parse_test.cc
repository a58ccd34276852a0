#include "diagnosis/dns_parse.h"

#include <gtest/gtest.h>

#include "diagnosis/fixture_test_util.h"

namespace diagnosis {
namespace {

using Names = std::vector<std::string>;

struct DnsCase {
  std::string fixture;
  bool dig;  // else nslookup
  std::string server;
  bool answered, nxdomain;
  std::string status;
  Names addresses, chain;
};

TEST(ParseDns, Fixtures) {
  const DnsCase cases[] = {
      {"dig.linux.txt",
       true,
       "192.168.1.1",
       true,
       false,
       "NOERROR",
       {"203.0.113.10", "203.0.113.11"},
       {"dl.example.com", "dl.example.com.edge.example.net", "dl.example.com.cdn.example.net"}},
      {"dig-private.linux.txt", true, "10.0.0.1", true, false, "NOERROR", {"10.0.0.1"}, {}},
      {"dig-nxdomain.linux.txt", true, "192.168.1.1", true, true, "NXDOMAIN", {}, {}},
      // No reply: the server asked is the one of the error lines.
      {"dig-timeout.linux.txt", true, "192.168.1.1", false, false, "", {}, {}},
      {"nslookup.en.txt",
       false,
       "192.168.1.1",
       true,
       false,
       "NOERROR",
       {"2001:db8::10", "203.0.113.10", "203.0.113.11"},
       {"dl.example.com", "dl.example.com.cdn.example.net"}},
      {"nslookup.zh.gbk.txt",
       false,
       "192.168.1.1",
       true,
       false,
       "NOERROR",
       {"203.0.113.10", "203.0.113.11"},
       {"dl.example.cn", "dl.example.cn.cdn.example.net"}},
      {"nslookup-nxdomain.en.txt", false, "192.168.1.1", true, true, "NXDOMAIN", {}, {}},
      {"nslookup-nxdomain.zh.gbk.txt", false, "192.168.1.1", true, true, "NXDOMAIN", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    std::string text = Fixture(c.fixture);
    DnsLookup got = c.dig ? ParseDig(text) : ParseNslookup(text);
    EXPECT_EQ(got.server, c.server);
    EXPECT_EQ(got.answered, c.answered);
    EXPECT_EQ(got.nxdomain, c.nxdomain);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.addresses, c.addresses);
    EXPECT_EQ(got.cname_chain, c.chain);
    // Only the tool's own "no server answered" is a plain no reply.
    EXPECT_EQ(got.no_reply, c.fixture == "dig-timeout.linux.txt");
    EXPECT_TRUE(Understood(got));
  }
}

// What dig says when its server stays silent or refuses on the port, and
// words that say nothing.
TEST(ParseDns, DigNoReplyAndNothing) {
  for (std::string_view silent : {";; connection timed out; no servers could be reached\n",
                                  ";; communications error to 198.51.100.53#53: connection refused\n"
                                  ";; no servers could be reached\n"}) {
    DnsLookup l = ParseDig(silent);
    EXPECT_TRUE(l.no_reply) << silent;
    EXPECT_FALSE(l.answered);
    EXPECT_TRUE(Understood(l));
  }
  for (std::string_view nothing : {"", "lookup: no answer\n", "dig: command not found\n"}) {
    EXPECT_FALSE(Understood(ParseDig(nothing))) << nothing;
  }
  // A retry that got an answer after a time-out is an answer.
  DnsLookup retried = ParseDig(
      ";; communications error to 192.168.1.1#53: timed out\n"
      ";; ->>HEADER<<- opcode: QUERY, status: NOERROR, id: 1\n\n;; ANSWER SECTION:\n"
      "dl.example.com. 60 IN A 203.0.113.10\n");
  EXPECT_FALSE(retried.no_reply);
  EXPECT_EQ(retried.addresses, Names{"203.0.113.10"});
}

TEST(ParseDns, NslookupShapes) {
  // A timed-out server: no answer, the server still named; a single
  // "Address:" answer without aliases.
  DnsLookup timeout = ParseNslookup(
      "DNS request timed out.\r\n    timeout was 2 seconds.\r\nServer:  UnKnown\r\nAddress:  192.168.1.1\r\n\r\n"
      "*** Request to UnKnown timed-out\r\n");
  EXPECT_EQ(timeout.server, "192.168.1.1");
  EXPECT_FALSE(timeout.answered);
  EXPECT_TRUE(timeout.no_reply);
  EXPECT_TRUE(timeout.addresses.empty());

  DnsLookup single = ParseNslookup(
      "Server:  dns.example.net\r\nAddress:  192.168.1.1\r\n\r\nNon-authoritative answer:\r\n"
      "Name:    dl.example.com\r\nAddress:  203.0.113.10\r\n\r\n");
  EXPECT_EQ(single.addresses, Names{"203.0.113.10"});
  EXPECT_TRUE(single.cname_chain.empty());
  EXPECT_TRUE(single.answered);
}

}  // namespace
}  // namespace diagnosis
