#include "record/section.h"

#include <gtest/gtest.h>

namespace record {
namespace {

TEST(SectionTitle, EachKindsBanner) {
  const struct {
    Section section;
    std::string from;
    std::string want;
  } cases[] = {
      {Section::kPing, "", "PING"},
      {Section::kTraceroute, "", "TRACEROUTE"},
      {Section::kTracert, "", "TRACERT"},
      {Section::kDig, "", "DIG"},
      {Section::kNslookup, "", "NSLOOKUP"},
      {Section::kGeneralDownload, "", "GENERAL DOWNLOAD"},
      {Section::kRangeDownload, "", "RANGE DOWNLOAD"},
      // The -from address as the user gave it, port and brackets included.
      {Section::kDownloadFrom, "[2001:db8::1]:8080", "DOWNLOAD FROM [2001:db8::1]:8080"},
      {Section::kRangeDownloadFrom, "10.1.2.3", "RANGE DOWNLOAD FROM 10.1.2.3"},
      {Section::kDownloadViaProxy, "", "DOWNLOAD VIA PROXY"},
      {Section::kDownloadOverIpv4, "", "DOWNLOAD OVER IPV4"},
      {Section::kDownloadOverIpv6, "", "DOWNLOAD OVER IPV6"},
      // Only the -from sections name the address.
      {Section::kGeneralDownload, "10.1.2.3", "GENERAL DOWNLOAD"},
  };
  for (const auto& c : cases) EXPECT_EQ(SectionTitle(c.section, c.from), c.want);
}

}  // namespace
}  // namespace record
