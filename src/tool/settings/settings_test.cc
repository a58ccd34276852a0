/*
 * Checks that parsing trims keys and values, skips comments and blank lines, keeps untouched
 * defaults, reports errors as file:line, and that no credential field has a built-in value.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>

namespace settings {
namespace {

TEST(Settings, ParsesKeysCommentsAndBlanks) {
  // The value keeps everything after the first "=", and the CRLF ending of the last line is
  // trimmed away.
  auto r = Parse("# lab settings\n\n  upload_host =  127.0.0.1:9000 \nsmtp_password=\nmail_to=a@b = c\r\n", "x.conf");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->upload_host, "127.0.0.1:9000");
  EXPECT_EQ(r->smtp_password, "");
  EXPECT_EQ(r->mail_to, "a@b = c");
  EXPECT_EQ(r->ip_location_host, "ip.taobao.com");  // untouched default
  EXPECT_EQ(r->smtp_port, "25");
}

TEST(Settings, ErrorsNameFileAndLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"upload_host = a\nbogus = 1\n", "x.conf:2: unknown key \"bogus\""},
      {"\n\nno equals sign\n", "x.conf:3: expected \"key = value\", found \"no equals sign\""},
      {"origin_download_host = -fkorvanix.conf\n", "x.conf:1: the host of \"origin_download_host\" begins with \"-\""},
      {"smtp_server = [-x]\n", "x.conf:1: the host of \"smtp_server\" begins with \"-\""},
  };
  for (const auto& [text, want] : cases) {
    auto r = Parse(text, "x.conf");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), want);
  }
}

TEST(Settings, NoSecretCompiledIn) {
  Settings s;
  EXPECT_TRUE(s.default_access_key.empty());
  EXPECT_TRUE(s.default_secret_key.empty());
  EXPECT_TRUE(s.smtp_password.empty());
}

}  // namespace
}  // namespace settings
