#include "net/tls_name_check.h"

#include <openssl/x509v3.h>

#include <mutex>
#include <new>

namespace net {
namespace {

using NameList = std::vector<std::string>;

void FreeNames(void* /*parent*/, void* ptr, CRYPTO_EX_DATA* /*ad*/, int /*idx*/, long /*argl*/, void* /*argp*/) {
  delete static_cast<NameList*>(ptr);
}

// The SSL_CTX slot that carries the accepted names; -1 if none could be made.
int NamesIndex() {
  static int index = -1;
  static std::once_flag once;
  std::call_once(once, [] { index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, FreeNames); });
  return index;
}

bool IsAddress(const std::string& name) {
  ASN1_OCTET_STRING* ip = a2i_IPADDRESS(name.c_str());
  ASN1_OCTET_STRING_free(ip);
  return ip != nullptr;
}

// Runs for every certificate of the chain once OpenSSL has checked it;
// only the leaf (depth 0) of a chain that verified gets the name check.
int VerifyCallback(int preverify_ok, X509_STORE_CTX* store) {
  if (preverify_ok != 1) return 0;
  if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  const NameList* names = nullptr;
  if (ssl != nullptr && NamesIndex() >= 0)
    names = static_cast<const NameList*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), NamesIndex()));
  X509* leaf = X509_STORE_CTX_get_current_cert(store);
  if (names != nullptr && leaf != nullptr && CertMatchesAny(leaf, *names)) return 1;
  X509_STORE_CTX_set_error(store, X509_V_ERR_HOSTNAME_MISMATCH);
  return 0;
}

}  // namespace

bool CertMatchesAny(X509* cert, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (name.empty()) continue;
    if (IsAddress(name)) {
      if (X509_check_ip_asc(cert, name.c_str(), 0) == 1) return true;
    } else if (X509_check_host(cert, name.data(), name.size(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1) {
      return true;
    }
  }
  return false;
}

bool InstallNameCheck(SSL_CTX* ctx, std::vector<std::string> names) {
  int index = NamesIndex();
  if (index < 0) return false;
  auto* copy = new (std::nothrow) NameList(std::move(names));
  if (copy == nullptr) return false;
  auto* old = static_cast<NameList*>(SSL_CTX_get_ex_data(ctx, index));
  if (SSL_CTX_set_ex_data(ctx, index, copy) != 1) {
    delete copy;
    return false;
  }
  delete old;
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, VerifyCallback);
  return true;
}

}  // namespace net
