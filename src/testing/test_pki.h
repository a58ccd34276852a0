// A throw-away certificate authority for TLS tests: a CA certificate and
// leaf certificates for chosen names, written as PEM files into a fresh
// temporary directory that is removed with the object.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct CertFiles {
  std::string cert;  // PEM certificate
  std::string key;   // PEM private key
};

class TestPki {
 public:
  // Makes the CA; `name` tells several authorities apart in file names.
  explicit TestPki(const std::string& name = "ca");
  ~TestPki();
  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;

  // The CA certificate as a PEM bundle, for SSL_CERT_FILE.
  const std::string& ca_file() const { return ca_file_; }

  // Issues a server certificate valid for `names`: host names, or IPv4/IPv6
  // address literals, which go into the certificate as IP addresses.
  CertFiles Issue(const std::vector<std::string>& names, const std::string& file_stem);

 private:
  struct Impl;
  Impl* impl_;
  std::string dir_;
  std::string ca_file_;
};

}  // namespace testing_support
