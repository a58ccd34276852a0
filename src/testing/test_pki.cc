/*
 * Builds a self-signed P-256 CA in a fresh temporary directory and signs leaf certificates with
 * its key, writing each as PEM files there. The constructor creates and signs the CA once. Issue
 * makes a new key and certificate on each call, names the CA's subject as its issuer, numbers it
 * from the serial counter the CA started, and signs it with the CA key. Every failing OpenSSL step
 * throws std::runtime_error through Check.
 */
#include "testing/test_pki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "testing/sockets.h"
#include "testing/temp_dir.h"

namespace testing_support {
namespace {

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

EVP_PKEY* NewKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  Check(key != nullptr, "key generation");
  return key;
}

void AddExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Issuer and subject are both set so that values such as "hash" and "keyid:always" can be
  // computed from their keys.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  Check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* NewCert(const std::string& cn, EVP_PKEY* key, long serial) {
  X509* cert = X509_new();
  Check(cert != nullptr, "certificate");
  // The version field counts from zero: 2 makes an X.509 v3 certificate, which extensions need.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Valid from an hour before now to seven days ahead; the issuer name and the signature are left
  // to the caller.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                             0);
  return cert;
}

void WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  Check(f != nullptr, "open PEM file");
  // A null cert selects the private key, written unencrypted.
  bool ok = cert ? PEM_write_X509(f, cert) == 1
                 : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // Closed before Check, so a failed write does not leave the file open.
  std::fclose(f);
  Check(ok, "write PEM");
}

bool IsAddress(const std::string& s) {
  unsigned char buf[16];
  return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

}  // namespace

struct TestPki::Impl {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  // The next serial to hand out: the CA takes 1, the first leaf 2.
  long serial = 1;
  std::string name;
  ~Impl() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

TestPki::TestPki(const std::string& name) : impl_(new Impl) {
  dir_ = MakeTempDir("korvanix-pki-");
  impl_->name = name;
  impl_->key = NewKey();
  impl_->cert = NewCert("Korvanix Test CA " + name, impl_->key, impl_->serial++);
  X509_set_issuer_name(impl_->cert, X509_get_subject_name(impl_->cert));
  AddExt(impl_->cert, impl_->cert, NID_basic_constraints, "critical,CA:TRUE");
  AddExt(impl_->cert, impl_->cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExt(impl_->cert, impl_->cert, NID_subject_key_identifier, "hash");
  Check(X509_sign(impl_->cert, impl_->key, EVP_sha256()) > 0, "sign CA");
  ca_file_ = dir_ + "/" + name + ".pem";
  WritePem(ca_file_, impl_->cert, nullptr);
}

TestPki::~TestPki() {
  delete impl_;
  std::error_code ec;
  // The error_code overload keeps a removal failure from throwing in the destructor.
  std::filesystem::remove_all(dir_, ec);
}

CertFiles TestPki::Issue(const std::vector<std::string>& names, const std::string& file_stem) {
  EVP_PKEY* key = NewKey();
  // With no names the subject is "no name" and no subjectAltName is added.
  X509* cert = NewCert(names.empty() ? "no name" : names.front(), key, impl_->serial++);
  X509_set_issuer_name(cert, X509_get_subject_name(impl_->cert));
  AddExt(cert, impl_->cert, NID_basic_constraints, "critical,CA:FALSE");
  AddExt(cert, impl_->cert, NID_key_usage, "critical,digitalSignature");
  AddExt(cert, impl_->cert, NID_ext_key_usage, "serverAuth");
  AddExt(cert, impl_->cert, NID_authority_key_identifier, "keyid:always");
  std::string san;
  for (const std::string& n : names) {
    if (!san.empty()) san += ",";
    san += (IsAddress(n) ? "IP:" : "DNS:") + n;
  }
  if (!san.empty()) AddExt(cert, impl_->cert, NID_subject_alt_name, san);
  Check(X509_sign(cert, impl_->key, EVP_sha256()) > 0, "sign leaf");
  CertFiles files{dir_ + "/" + file_stem + ".crt", dir_ + "/" + file_stem + ".key"};
  WritePem(files.cert, cert, nullptr);
  WritePem(files.key, nullptr, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  return files;
}

}  // namespace testing_support
