#include "download/target_url.h"

#include <gtest/gtest.h>

namespace download {
namespace {

TEST(ResolveTarget, SchemeRuleAndHostName) {
  const struct {
    std::string in;
    std::string url;
    bool https;
    std::string domain, host_header;
  } cases[] = {
      {"http://example.com/a?b", "http://example.com/a?b", false, "example.com", "example.com"},
      {"https://example.com/", "https://example.com/", true, "example.com", "example.com"},
      {"example.com/file.bin", "http://example.com/file.bin", false, "example.com", "example.com"},
      // The port stays in the URL; the commands and Host get the name alone.
      {"http://example.com:8080/x", "http://example.com:8080/x", false, "example.com", "example.com"},
      {"https://h:8443", "https://h:8443", true, "h", "h"},
      // An IPv6 literal: the commands get the bare address, Host keeps the
      // brackets.
      {"http://[2001:db8::1]:8080/x", "http://[2001:db8::1]:8080/x", false, "2001:db8::1", "[2001:db8::1]"},
      {"[::1]/x", "http://[::1]/x", false, "::1", "[::1]"},
      // A scheme in capitals is no scheme: "http://" goes in front of it all.
      {"HTTPS://h/x", "http://HTTPS://h/x", false, "HTTPS", "HTTPS"},
      {"http://user:pw@h/x", "http://user:pw@h/x", false, "h", "h"},
      // An international name goes out in its ASCII form, everywhere.
      {"http://bücher.test:8080/x?q=ü", "http://xn--bcher-kva.test:8080/x?q=ü", false, "xn--bcher-kva.test",
       "xn--bcher-kva.test"},
      {"https://u:pw@Ünïcödé.例え.jp/", "https://u:pw@xn--ncd-dma1a7bzb.xn--r8jz45g.jp/", true,
       "xn--ncd-dma1a7bzb.xn--r8jz45g.jp", "xn--ncd-dma1a7bzb.xn--r8jz45g.jp"},
      {"a-b.example/x", "http://a-b.example/x", false, "a-b.example", "a-b.example"},
  };
  for (const auto& c : cases) {
    base::Result<Target> t = ResolveTarget(c.in);
    ASSERT_TRUE(t.ok()) << c.in << ": " << t.error().message();
    EXPECT_EQ(t->url, c.url) << c.in;
    EXPECT_EQ(t->isHttps, c.https) << c.in;
    EXPECT_EQ(t->domain, c.domain) << c.in;
    EXPECT_EQ(t->host_header, c.host_header) << c.in;
  }
}

TEST(ResolveTarget, UnusableUrls) {
  const std::string cases[] = {
      "",
      "http://",
      "https://",
      "http://:80/x",
      "http://h/a b",
      "http://[::1",
      "http://h:99999/",
      "http://u:p@h@x/",
      std::string("http://h/\0x", 10),
      "http://h/\r\nX: y",
      // No host name begins with "-"; the commands would read it as an option.
      "http://-fkorvanix.conf/x",
      "-dfile",
      "https://u:p@-x.example:1/",
      "http://xn--a.\xff/",
  };
  for (const auto& in : cases) {
    base::Result<Target> t = ResolveTarget(in);
    EXPECT_FALSE(t.ok()) << testing::PrintToString(in) << " -> " << (t.ok() ? t->url : "");
  }
}

TEST(ReplaceHost, KeepsEverythingButTheHost) {
  const struct {
    std::string url, with, want;
  } cases[] = {
      {"http://example.com/x?from=example.com", "src.host", "http://src.host/x?from=example.com"},
      {"https://example.com:8443/x", "1.2.3.4", "https://1.2.3.4:8443/x"},
      // An address with a port of its own directs the download there.
      {"http://example.com/x", "1.2.3.4:81", "http://1.2.3.4:81/x"},
      {"http://example.com", "o", "http://o"},
      {"http://example.com?q", "o", "http://o?q"},
      {"http://example.com#f", "o", "http://o#f"},
      // The host, not an earlier copy of its name in the user info.
      {"http://example.com:pw@example.com/", "o", "http://example.com:pw@o/"},
      {"http://[2001:db8::1]:8080/x", "o", "http://o:8080/x"},
      {"http://[fe80::1%25eth0]/x", "[::1]", "http://[::1]/x"},
      {"http://h/x", "[2001:db8::2]:8080", "http://[2001:db8::2]:8080/x"},
      // The address's port replaces the URL's; a bare IPv6 address is bracketed.
      {"http://example.com:8080/x", "127.0.0.1:43817", "http://127.0.0.1:43817/x"},
      {"http://[2001:db8::1]:8080/x?a", "[::1]:81", "http://[::1]:81/x?a"},
      {"https://example.com/x", "::1", "https://[::1]/x"},
      {"https://example.com:8443/x", "fe80::1", "https://[fe80::1]:8443/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplaceHost(c.url, c.with), c.want) << c.url;
}

}  // namespace
}  // namespace download
