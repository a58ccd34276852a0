#include "api/auth/digest.h"

#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <cstdlib>
#include <memory>

#include "api/conf/conf.h"
#include "base/encoding.h"
#include "bytes/seekable.h"
#include "net/url.h"

namespace api::auth::digest {
namespace {

// An incremental HMAC-SHA1 on OpenSSL's EVP_MAC.
class HmacSha1 {
 public:
  explicit HmacSha1(std::string_view key) {
    mac_.reset(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (mac_) ctx_.reset(EVP_MAC_CTX_new(mac_.get()));
    if (!ctx_) return;
    char digest[] = "SHA1";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0), OSSL_PARAM_construct_end()};
    // An empty key is legal for HMAC; OpenSSL wants a non-null pointer.
    static const unsigned char kEmpty = 0;
    const auto* k = key.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(key.data());
    ok_ = EVP_MAC_init(ctx_.get(), k, key.size(), params) == 1;
  }

  void Update(std::string_view data) {
    if (ok_ && !data.empty())
      ok_ = EVP_MAC_update(ctx_.get(), reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  }

  // The 20-byte digest. OpenSSL failing here means a broken installation
  // (no SHA-1 provider); the program cannot sign at all then.
  std::string Final() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    size_t n = 0;
    if (!ok_ || EVP_MAC_final(ctx_.get(), out.data(), &n, out.size()) != 1) std::abort();
    return std::string(reinterpret_cast<const char*>(out.data()), n);
  }

 private:
  struct MacFree {
    void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
  };
  struct CtxFree {
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
  };
  std::unique_ptr<EVP_MAC, MacFree> mac_;
  std::unique_ptr<EVP_MAC_CTX, CtxFree> ctx_;
  bool ok_ = false;
};

std::string hmacSha1(std::string_view key, std::string_view data) {
  HmacSha1 h(key);
  h.Update(data);
  return h.Final();
}

}  // namespace

std::string Mac::Sign(std::string_view data) const {
  std::string sig = base::Base64Url(hmacSha1(SecretKey, data));
  sig.resize(27);  // a 20-byte digest encodes to 27 characters and one "="
  return AccessKey + ":" + sig;
}

std::string Mac::SignWithData(std::string_view b) const {
  std::string encoded = base::Base64Url(b);
  std::string sig = base::Base64Url(hmacSha1(SecretKey, encoded));
  return AccessKey + ":" + sig + ":" + encoded;
}

base::Result<std::string> Mac::SignRequest(net::Request& req, bool incbody) const {
  auto u = net::ParseUrl(req.url);
  if (!u.ok()) return u.error();
  HmacSha1 h(SecretKey);
  h.Update(u->path);
  if (!u->raw_query.empty()) {
    h.Update("?");
    h.Update(u->raw_query);
  }
  h.Update("\n");
  if (incbody) {
    auto body = bytes::seekable::New(req);
    if (!body.ok()) return body.error();
    // Bytes() leaves the position at the start, so the request still sends
    // the whole body.
    h.Update((*body)->Bytes());
  }
  return AccessKey + ":" + base::Base64Url(h.Final());
}

std::string SignWithData(const Mac* mac, std::string_view data) {
  if (mac != nullptr) return mac->SignWithData(data);
  Mac fromConf{conf::ACCESS_KEY, conf::SECRET_KEY};
  return fromConf.SignWithData(data);
}

}  // namespace api::auth::digest
