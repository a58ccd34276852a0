#include "diagnosis/lookup_evidence.h"

#include <gtest/gtest.h>

#include "diagnosis/fixture_test_util.h"
#include "diagnosis/rules.h"

namespace diagnosis {
namespace {

// From command output to the first finding, through parser, evidence and
// rules.
TEST(ApplyLookup, FixturesToVerdict) {
  const struct {
    std::string fixture;
    bool dig;
    bool resolved;
    std::string status;
    std::string first_code;
  } cases[] = {
      {"dig.linux.txt", true, true, "NOERROR", "none"},
      {"dig-nxdomain.linux.txt", true, false, "NXDOMAIN", "dns_failure"},
      {"dig-timeout.linux.txt", true, false, "no answer", "dns_failure"},
      {"dig-private.linux.txt", true, true, "NOERROR", "dns_private_answer"},
      {"nslookup.zh.gbk.txt", false, true, "NOERROR", "none"},
      {"nslookup-nxdomain.en.txt", false, false, "NXDOMAIN", "dns_failure"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    std::string text = Fixture(c.fixture);
    Evidence e;
    e.url_host = "dl.example.com";
    ApplyLookup(c.dig ? ParseDig(text) : ParseNslookup(text), e);
    EXPECT_EQ(e.url_host_resolved, c.resolved);
    EXPECT_EQ(e.dns_status, c.status);
    EXPECT_EQ(e.dns_server, c.dig && c.fixture == "dig-private.linux.txt" ? "10.0.0.1" : "192.168.1.1");
    EXPECT_EQ(Diagnose(e).front().code, c.first_code);
  }
}

}  // namespace
}  // namespace diagnosis
