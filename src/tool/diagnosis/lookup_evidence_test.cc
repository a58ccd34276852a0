#include "diagnosis/lookup_evidence.h"

#include <gtest/gtest.h>

#include "diagnosis/fixture_test_util.h"
#include "diagnosis/rules.h"

namespace diagnosis {
namespace {

// From command output to the first finding of a run that made no download
// (cut short before it), through parser, evidence and rules: only what the
// tool plainly said counts.
TEST(ApplyLookup, FixturesToVerdict) {
  const struct {
    std::string fixture;
    bool dig;
    bool understood;
    std::string first_code;
  } cases[] = {
      {"dig.linux.txt", true, true, "none"},
      {"dig-nxdomain.linux.txt", true, true, "dns_failure"},
      {"dig-timeout.linux.txt", true, true, "resolver_unreachable"},
      {"dig-private.linux.txt", true, true, "dns_private_answer"},
      {"nslookup.zh.gbk.txt", false, true, "none"},
      {"nslookup-nxdomain.en.txt", false, true, "dns_failure"},
      // Another tool's words, or an error text: no evidence either way.
      {"ping-ok.linux.txt", true, false, "none"},
      {"tracert.en.txt", false, false, "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    std::string text = Fixture(c.fixture);
    Evidence e;
    e.url_host = "dl.example.com";
    ApplyLookup(c.dig ? ParseDig(text) : ParseNslookup(text), e);
    EXPECT_EQ(e.lookup.has_value(), c.understood);
    EXPECT_EQ(Diagnose(e).front().code, c.first_code);
  }
  for (std::string_view words : {"lookup: no answer", ";; Warning: query response not set", ""}) {
    Evidence e;
    e.url_host = "dl.example.com";
    ApplyLookup(ParseDig(words), e);
    EXPECT_FALSE(e.lookup.has_value()) << words;
  }
}

}  // namespace
}  // namespace diagnosis
