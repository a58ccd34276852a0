#include "api/auth/digest.h"

#include <gtest/gtest.h>

#include "bytes/seekable.h"

namespace api::auth::digest {
namespace {

// RFC 2202, HMAC-SHA1 test case 2: key "Jefe".
constexpr char kData[] = "what do ya want for nothing?";
constexpr char kDigestUrl[] = "7_zfauXrL6LSdBbV8YTfnCWafHk=";

TEST(DigestTest, SignIsAccessKeyAndUnpaddedDigest) {
  Mac mac{"AK", "Jefe"};
  std::string sig = mac.Sign(kData);
  EXPECT_EQ(sig, "AK:" + std::string(kDigestUrl, 27));
  EXPECT_EQ(sig.size() - 3, 27u);
  EXPECT_EQ(sig.find('='), std::string::npos);
}

TEST(DigestTest, SignWithDataSignsTheEncodedData) {
  Mac mac{"AK", "Jefe"};
  // The token ends in E, the padded URL-safe base64 of the data, and its
  // 28-character signature is the HMAC over E (Sign of E plus the pad).
  std::string tok = mac.SignWithData("{\"scope\":\"b\"}");
  std::string e = "eyJzY29wZSI6ImIifQ==";
  ASSERT_EQ(tok.substr(tok.rfind(':') + 1), e);
  std::string sig = tok.substr(3, 28);
  EXPECT_EQ(sig.back(), '=');
  EXPECT_EQ("AK:" + sig.substr(0, 27), mac.Sign(e));
}

TEST(DigestTest, EmptyKeysStillSign) {
  Mac mac{"", ""};
  std::string sig = mac.Sign("x");
  EXPECT_EQ(sig.size(), 28u);  // ":" and 27 characters
  EXPECT_EQ(sig[0], ':');
}

TEST(DigestTest, FreeSignWithDataPrefersTheGivenMac) {
  Mac mac{"given", "Jefe"};
  EXPECT_EQ(SignWithData(&mac, "d"), mac.SignWithData("d"));
}

}  // namespace
}  // namespace api::auth::digest

namespace api::auth::digest {
namespace {

TEST(SignRequestTest, SignsPathQueryAndOptionallyTheBody) {
  Mac mac{"AK", "Jefe"};
  struct Case {
    const char* url;
    bool incbody;
    std::string body;
    std::string signedText;
  } cases[] = {
      {"http://h.example/a%20b/c?x=1&y=%2F", false, "", "/a b/c?x=1&y=%2F\n"},
      {"http://h.example/a%20b/c", false, "", "/a b/c\n"},
      {"http://h.example/a%20b/c?", false, "", "/a b/c\n"},
      {"http://h.example/p?q=1", true, "k=v&w", "/p?q=1\nk=v&w"},
  };
  for (const Case& c : cases) {
    net::Request req;
    req.method = "POST";
    req.url = c.url;
    if (!c.body.empty()) {
      req.body = base::StringReader(c.body);
      req.content_length = static_cast<int64_t>(c.body.size());
    }
    auto tok = mac.SignRequest(req, c.incbody);
    ASSERT_TRUE(tok.ok()) << c.url << ": " << tok.error().message();
    // Sign() is the same HMAC without its pad character.
    EXPECT_EQ(*tok, mac.Sign(c.signedText) + "=") << c.url;
    if (!c.body.empty()) {  // the request still sends its whole body
      std::string sent;
      ASSERT_TRUE(base::ReadAll(*req.body, sent).ok());
      EXPECT_EQ(sent, c.body);
    }
  }
}

TEST(SignRequestTest, BodyThatCannotBeMadeReadableIsAnError) {
  Mac mac{"AK", "SK"};
  net::Request none;
  none.url = "http://h.example/p";
  auto tok = mac.SignRequest(none, true);
  EXPECT_EQ(tok.error(), bytes::seekable::ErrNoBody());

  net::Request big;
  big.url = "http://h.example/p";
  big.body = base::StringReader("x");
  big.content_length = bytes::seekable::MaxBodyLength + 1;
  EXPECT_EQ(mac.SignRequest(big, true).error(), bytes::seekable::ErrTooLargeBody());
  // Without the body the same request signs fine.
  EXPECT_TRUE(mac.SignRequest(big, false).ok());
}

}  // namespace
}  // namespace api::auth::digest
