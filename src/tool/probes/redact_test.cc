#include "probes/redact.h"

#include <gtest/gtest.h>

namespace probes {
namespace {

TEST(Redact, UrlPasswords) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"http://user:pw@host/x", "http://user:******@host/x"},
      {"https://u:p@h:8443/a?b=c:d@e#f", "https://u:******@h:8443/a?b=c:d@e#f"},
      {"http://u:@h/", "http://u:******@h/"},
      {"http://u:p@ss:w@h/", "http://u:******@h/"},  // a bare "@" in the password
      {"http://user@host/", "http://user@host/"},      // no password
      {"http://host:8080/path", "http://host:8080/path"},
      {"http://host/a:b@c", "http://host/a:b@c"},  // "@" after the authority
      {"no url here", "no url here"},
      {"", ""},
      {"://:x@", "://:******@"},
      {"get \"http://a:b@h\": refused, http://c:d@i/", "get \"http://a:******@h\": refused, http://c:******@i/"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskUrlPasswords(c.in), c.want) << c.in;

  // Without a scheme the text is read as a URL the download test completes.
  EXPECT_EQ(MaskUrlPassword("u:secret@host/x"), "u:******@host/x");
  EXPECT_EQ(MaskUrlPassword("host:8080/x"), "host:8080/x");
  EXPECT_EQ(MaskUrlPassword("HTTP://u:p@h/"), "HTTP://u:******@h/");

  // One URL ends its user info where the URL parser does, so a quote inside
  // the password cannot let it through.
  const struct {
    std::string url, want;
  } one_url[] = {
      {"http://user:it's@host/x", "http://user:******@host/x"},
      {"user:a\"b@host", "user:******@host"},
      // Found by fuzzing: a "://" further on does not make the front a scheme;
      // the download test reads "http://" + all of it.
      {"\x8bhtpA'[t:fe80p:110t]T1%2;e@b/x", "\x8bhtpA'[t:******@b/x"},
      {"Httpsuser:p@Exap://user:p!Ex.COM:t#f", "Httpsuser:******@Exap://user:p!Ex.COM:t#f"},
      // Both readings: the front as an authority, and the "://" inside it.
      {"HTTP://u:p@h/", "HTTP://u:******@h/"},
      {"a:b@c://d:e@f/", "a:******@c://d:******@f/"},
      {"https://h/a'b:c@d", "https://h/a'b:c@d"},  // after the authority: not a password
  };
  for (const auto& c : one_url) EXPECT_EQ(MaskUrlPassword(c.url), c.want) << c.url;
}

TEST(Redact, SecretHeaders) {
  for (std::string_view name : {"Authorization", "authorization", "PROXY-AUTHORIZATION", "Cookie", " cookie "})
    EXPECT_TRUE(IsSecretHeader(name)) << name;
  for (std::string_view name : {"Referer", "Cookies", "X-Authorization", "Set-Cookie", ""})
    EXPECT_FALSE(IsSecretHeader(name)) << name;

  const struct {
    std::string in, want;
  } cases[] = {
      {"Authorization: Bearer abc", "Authorization: ******"},
      {"Referer: http://x/|cookie:a=b; c=d|X-A: 1", "Referer: http://x/|cookie:******|X-A: 1"},
      {"Proxy-Authorization:  Basic xyz|", "Proxy-Authorization:  ******|"},
      {"Cookie", "Cookie"},  // no colon: not a header, left alone
      {"|||", "|||"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskHeaderOption(c.in), c.want) << c.in;
}

TEST(Redact, CommandLine) {
  using Args = std::vector<std::string>;
  const struct {
    Args argv;
    std::string want;
  } cases[] = {
      {{"korvanix", "-upload", "-sk", "secret"}, "korvanix -upload -sk ******"},
      {{"korvanix", "-upload", "-sk=secret"}, "korvanix -upload -sk=******"},
      {{"korvanix", "--sk", "secret", "-ak", "key"}, "korvanix --sk ****** -ak key"},
      {{"korvanix", "--sk=secret"}, "korvanix --sk=******"},
      {{"korvanix", "-sk="}, "korvanix -sk=******"},
      {{"/opt/k/korvanix", "-download", "-s", "http://h/x"}, "/opt/k/korvanix -download -s http://h/x"},
      // A boolean option does not take the next word.
      {{"korvanix", "-r", "-sk", "s"}, "korvanix -r -sk ******"},
      // "-sk" as the value of another option is not the option.
      {{"korvanix", "-bucket", "-sk", "word"}, "korvanix -bucket -sk word"},
      // Words after the first non-option are still searched.
      {{"korvanix", "-upload", "stray", "-sk", "secret"}, "korvanix -upload stray -sk ******"},
      {{"korvanix", "-download", "-s", "http://u:pw@h/x"}, "korvanix -download -s http://u:******@h/x"},
      {{"korvanix", "-download", "-s=u:pw@h/x"}, "korvanix -download -s=u:******@h/x"},
      {{"korvanix", "-download", "-H", "Authorization: Basic abc|Referer: r"},
       "korvanix -download -H Authorization: ******|Referer: r"},
      {{"korvanix", "--H=Cookie:id=1"}, "korvanix --H=Cookie:******"},
      {{"korvanix", "-download", "-from", "1.2.3.4", "-o", "x"}, "korvanix -download -from 1.2.3.4 -o x"},
      {{"korvanix"}, "korvanix"},
      {{"korvanix", "-upload", "-sk"}, "korvanix -upload -sk"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskedCommandLine(c.argv), c.want) << testing::PrintToString(c.argv);
}

}  // namespace
}  // namespace probes
