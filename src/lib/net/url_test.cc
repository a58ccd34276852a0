#include "net/url.h"

#include <gtest/gtest.h>

#include <string>

namespace net {
namespace {

TEST(ParseUrl, Parts) {
  struct Case {
    std::string in;
    std::string scheme, user, password;
    bool has_password;
    std::string host, port, path, query, hostname;
  };
  const Case cases[] = {
      {"http://example.com", "http", "", "", false, "example.com", "", "/", "", "example.com"},
      {"HTTPS://Example.COM:8443/A%20b?q=%20&r#frag", "https", "", "", false, "Example.COM", "8443", "/A b",
       "q=%20&r", "Example.COM"},
      {"http://[::1]:8080/x", "http", "", "", false, "[::1]", "8080", "/x", "", "::1"},
      {"http://[2001:db8::7]/", "http", "", "", false, "[2001:db8::7]", "", "/", "", "2001:db8::7"},
      {"http://[fe80::1%25eth0]:80/", "http", "", "", false, "[fe80::1%25eth0]", "80", "/", "", "fe80::1%eth0"},
      {"http://user:pa%3Ass%40x@host/p", "http", "user", "pa:ss@x", true, "host", "", "/p", "", "host"},
      {"http://:secret@host/", "http", "", "secret", true, "host", "", "/", "", "host"},
      {"http://user@host/", "http", "user", "", false, "host", "", "/", "", "host"},
      {"http://127.0.0.1:0/", "http", "", "", false, "127.0.0.1", "0", "/", "", "127.0.0.1"},
      {"http://h/a%2Fb/%C3%A9", "http", "", "", false, "h", "", "/a/b/\xC3\xA9", "", "h"},
      // An escape that decodes to a control byte is kept, not lost.
      {"http://h/a%00b", "http", "", "", false, "h", "", std::string("/a\0b", 4), "", "h"},
      // A "%" that starts no escape stays as written.
      {"http://h/100%zz", "http", "", "", false, "h", "", "/100%zz", "", "h"},
      {"http://h?x=1", "http", "", "", false, "h", "", "/", "x=1", "h"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.in);
    auto u = ParseUrl(tc.in);
    ASSERT_TRUE(u.ok()) << u.error().message();
    EXPECT_EQ(u->scheme, tc.scheme);
    EXPECT_EQ(u->user, tc.user);
    EXPECT_EQ(u->password, tc.password);
    EXPECT_EQ(u->has_password, tc.has_password);
    EXPECT_EQ(u->host, tc.host);
    EXPECT_EQ(u->port, tc.port);
    EXPECT_EQ(u->path, tc.path);
    EXPECT_EQ(u->raw_query, tc.query);
    EXPECT_EQ(u->Hostname(), tc.hostname);
  }
}

TEST(ParseUrl, HostPort) {
  EXPECT_EQ(ParseUrl("http://[::1]:81/")->HostPort(), "[::1]:81");
  EXPECT_EQ(ParseUrl("http://a.test/")->HostPort(), "a.test");
}

TEST(ParseUrl, Rejects) {
  const std::string cases[] = {
      "",
      "example.com/path",        // no scheme
      "//example.com/path",      // no scheme
      "http://",                 // no host
      "http:///path",            // empty host: libcurl alone would take "path" as the host
      "http://:80/",             // port without host
      "http://user@/x",          // user-info without host
      "http://exa mple.com/",    // blank
      "http://example.com/a b",  // blank in path
      " http://example.com/",    // leading blank
      "http://example.com/\t",   // tab
      "http://example.com/\r\nX-Injected: 1",
      std::string("http://example.com/\0x", 21),
      "http://example.com/\x7f",
      "http://host:99999/",      // port out of range
      "http://host:80:81/",
      "http://[::1/",            // unclosed IPv6 literal
      "http://a@b@c/",
      "javascript:alert(1)",
  };
  for (const std::string& in : cases) {
    auto u = ParseUrl(in);
    EXPECT_FALSE(u.ok()) << "accepted: " << in;
  }
}

TEST(ParseUrl, VeryLong) {
  std::string path(100000, 'a');
  auto u = ParseUrl("http://h/" + path + "?q=" + path);
  ASSERT_TRUE(u.ok()) << u.error().message();
  EXPECT_EQ(u->path, "/" + path);
  EXPECT_EQ(u->raw_query, "q=" + path);

  auto long_host = ParseUrl("http://" + std::string(300, 'h') + ".test/");
  ASSERT_TRUE(long_host.ok()) << long_host.error().message();
  EXPECT_EQ(long_host->host.size(), 305u);
}

TEST(QueryEscape, FormEncoding) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"abcXYZ019-_.~", "abcXYZ019-_.~"},
      {"a b", "a+b"},
      {"a+b", "a%2Bb"},
      {"k=v&x=/?#%", "k%3Dv%26x%3D%2F%3F%23%25"},
      {"\xC3\xA9", "%C3%A9"},
      {std::string("\0\n", 2), "%00%0A"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(QueryEscape(in), want) << in;
}

}  // namespace
}  // namespace net
