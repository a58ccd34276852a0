/*
 * Checks upload tokens and policy JSON against decoding and signing done here with OpenSSL, not
 * with the code under test. Each token is split at its last two colons. The policy part is
 * base64-decoded and parsed, and the signature is recomputed as HMAC-SHA1 over the encoded policy.
 * Token tests fix the clock through tokenAt, except one that calls Token and brackets the real
 * time. Policy tests compare exact strings, so field order and the leaving out of zero or empty
 * fields are pinned down byte for byte.
 */
#include "api/rs/put_policy.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <ctime>
#include <nlohmann/json.hpp>
#include <string>

#include "api/conf/conf.h"
#include "base/encoding.h"

namespace api::rs {
namespace {

// Decodes URL-safe base64 with padding, independently of the code under test.
std::string unbase64url(std::string s) {
  // EVP_DecodeBlock knows only the standard alphabet, so "-" and "_" are mapped back to "+" and
  // "/" first.
  for (char& c : s) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  // EVP_DecodeBlock writes 3 bytes for every 4 input characters, so the input's size is always
  // enough room.
  std::string out(s.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  // A negative count means the input was not base64; the marker text makes the later equality
  // checks fail visibly.
  if (n < 0) return "<bad base64>";
  size_t pad = 0;
  while (pad < 2 && pad < s.size() && s[s.size() - 1 - pad] == '=') ++pad;
  // EVP_DecodeBlock counts padding as decoded zero bytes, so up to two trailing "=" are taken off:
  // "YQ==" gives n 3 and pad 2, leaving the one byte "a".
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

// Encodes the digest with the project's own Base64Url, so the result compares directly with a
// token's signature part.
std::string hmacSha1Url(const std::string& key, const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), md, &len);
  return base::Base64Url(std::string(reinterpret_cast<char*>(md), len));
}

// The three colon-separated parts of a token, in order.
struct Token3 {
  std::string ak, sig, encoded;
};

// Reads a token from the right: the encoded policy after the last ":",
// before it the signature, before that the access key.
Token3 splitToken(const std::string& token) {
  size_t last = token.rfind(':');
  // The search starts one before the last colon, so it finds the colon before it; any colon inside
  // the access key stays in ak.
  size_t mid = token.rfind(':', last - 1);
  return {token.substr(0, mid), token.substr(mid + 1, last - mid - 1), token.substr(last + 1)};
}

TEST(TokenTest, DecodesToAccessKeyVerifiableSignatureAndPolicy) {
  auth::digest::Mac mac{"my-access_KEY", "s3cr3t-key"};
  PutPolicy p;
  p.Scope = "photos";
  // Expires is 0, so the lifetime is 3600 and the deadline is 1400000000 + 3600 = 1400003600, as
  // the expected JSON shows.
  std::string token = tokenAt(p, &mac, 1400000000);

  Token3 t = splitToken(token);
  EXPECT_EQ(t.ak, "my-access_KEY");
  // A 20-byte SHA-1 digest is 28 base64 characters; 20 = 6·3 + 2 leaves a two-byte tail, hence a
  // single "=" at the end.
  ASSERT_EQ(t.sig.size(), 28u);
  EXPECT_EQ(t.sig.back(), '=');
  std::string json = unbase64url(t.encoded);
  EXPECT_EQ(json, R"({"scope":"photos","deadline":1400003600})");
  // The signature covers the encoded policy, not the JSON itself.
  EXPECT_EQ(t.sig, hmacSha1Url("s3cr3t-key", t.encoded));
  EXPECT_NE(t.sig, hmacSha1Url("s3cr3t-key", json));
  // The secret must not appear anywhere in the token, only its signature.
  EXPECT_EQ(token.find("s3cr3t-key"), std::string::npos);
}

TEST(TokenTest, WithoutMacSignsWithConfCredentialsReadAtCallTime) {
  conf::ACCESS_KEY = "conf-ak";
  conf::SECRET_KEY = "conf-sk";
  PutPolicy p;
  p.Scope = "garbage";
  std::string token = tokenAt(p, nullptr, 100);
  // The credentials are cleared before any expectation runs, so a failed check cannot leave them
  // set for later tests.
  conf::ACCESS_KEY.clear();
  conf::SECRET_KEY.clear();

  Token3 t = splitToken(token);
  EXPECT_EQ(t.ak, "conf-ak");
  EXPECT_EQ(t.sig, hmacSha1Url("conf-sk", t.encoded));
}

TEST(TokenTest, DeadlineIsNowPlusLifetimeAndCallerPolicyUnchanged) {
  struct Case {
    uint32_t expires;
    uint32_t lifetime;
  };
  // {0, 3600} checks the default lifetime and {60, 60} an explicit one.
  for (Case c : {Case{0, 3600}, Case{60, 60}}) {
    auth::digest::Mac mac{"ak", "sk"};
    PutPolicy p;
    p.Scope = "bkt";
    p.Expires = c.expires;
    // before and after bracket the real clock, so a second that ticks during Token still passes.
    auto before = static_cast<uint32_t>(std::time(nullptr));
    std::string token = p.Token(&mac);
    auto after = static_cast<uint32_t>(std::time(nullptr));

    auto j = nlohmann::json::parse(unbase64url(splitToken(token).encoded));
    EXPECT_EQ(j["scope"], "bkt");
    auto deadline = j["deadline"].get<uint32_t>();
    EXPECT_GE(deadline, before + c.lifetime) << c.expires;
    EXPECT_LE(deadline, after + c.lifetime) << c.expires;
    // Token signs a copy, so the caller's Expires is the value it set, not the deadline.
    EXPECT_EQ(p.Expires, c.expires);
  }
}

TEST(TokenTest, DeadlineWrapsInUnsigned32Bits) {
  auth::digest::Mac mac{"ak", "sk"};
  PutPolicy p;
  p.Scope = "b";
  p.Expires = 0x20;
  // 0xFFFFFFF0 + 0x20 is 0x100000010, and in 32 bits that wraps to 0x10.
  auto j = nlohmann::json::parse(unbase64url(splitToken(tokenAt(p, &mac, 0xFFFFFFF0u)).encoded));
  // Read as 64 bits, so a deadline that had not wrapped would show as a different number rather
  // than be cut down by the read.
  EXPECT_EQ(j["deadline"].get<uint64_t>(), 0x10u);
}

TEST(PolicyJsonTest, FieldOrderAndOmission) {
  PutPolicy all;
  all.Scope = "s";
  all.Expires = 7;
  all.InsertOnly = 1;
  all.DetectMime = 2;
  // A negative size limit counts as non-zero, so it is written.
  all.FsizeLimit = -3;
  all.SaveKey = "sk";
  all.CallbackUrl = "cu";
  all.CallbackBody = "cb";
  all.ReturnUrl = "ru";
  all.ReturnBody = "rb";
  all.PersistentOps = "po";
  all.PersistentNotifyUrl = "pn";
  all.PersistentPipeline = "pp";
  all.EndUser = "eu";
  all.DeleteAfterDays = 4;
  all.NotifyQueue = "nq";
  all.NotifyMessage = "nm";

  PutPolicy empty;  // scope and deadline are never left out

  // The quote in scope and the quotes in returnBody must come out escaped; "$(key)" passes through
  // as plain text.
  PutPolicy quoted;
  quoted.Scope = "a\"b";
  quoted.ReturnBody = "{\"k\":$(key)}";

  struct Case {
    const PutPolicy* p;
    const char* want;
  } cases[] = {
      {&all, R"({"scope":"s","deadline":7,"exclusive":1,"detectMime":2,"fsizeLimit":-3,"saveKey":"sk",)"
             R"("callbackUrl":"cu","callbackBody":"cb","returnUrl":"ru","returnBody":"rb","persistentOps":"po",)"
             R"("persistentNotifyUrl":"pn","persistentPipeline":"pp","endUser":"eu","deleteAfterDays":4,)"
             R"("notifyQueue":"nq","notifyMessage":"nm"})"},
      {&empty, R"({"scope":"","deadline":0})"},
      {&quoted, R"({"scope":"a\"b","deadline":0,"returnBody":"{\"k\":$(key)}"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(policyJson(*c.p), c.want);
}

TEST(PolicyJsonTest, InvalidUtf8DoesNotThrow) {
  PutPolicy p;
  // 0xff never occurs in UTF-8; the output must still be well-formed JSON, which the replace
  // handler gives.
  p.Scope = "bad\xff";
  std::string json;
  EXPECT_NO_THROW(json = policyJson(p));
  EXPECT_TRUE(nlohmann::json::accept(json));
}

}  // namespace
}  // namespace api::rs
