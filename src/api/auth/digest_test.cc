#include "api/auth/digest.h"

#include <gtest/gtest.h>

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
