/*
 * Fills a Connection from a libcurl easy handle. ReadConnection takes the address, port, HTTP
 * version and redirect count from curl_easy_getinfo. ReadTlsSession reaches the OpenSSL session
 * behind the handle for the protocol version, the cipher, and the peer certificate's names and
 * expiry. A getinfo that fails leaves its field at its default.
 */
#include "net/connection_info.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>

namespace net {
namespace {

// Prints the name into a memory BIO and copies the bytes out; a null name, a failed BIO or empty
// output each give an empty string.
std::string NameText(X509_NAME* name) {
  if (name == nullptr) return {};
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (!bio) return {};
  // One line, RFC 2253 order, UTF-8 kept as it is.
  X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

std::optional<std::chrono::system_clock::time_point> Expiry(const X509* cert) {
  const ASN1_TIME* t = X509_get0_notAfter(cert);
  // ASN1_TIME_to_tm yields UTC fields, so they are converted with timegm or _mkgmtime rather than
  // mktime, which would read them as local time.
  std::tm tm{};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return std::nullopt;
#if defined(_WIN32)
  const std::time_t secs = _mkgmtime(&tm);
#else
  const std::time_t secs = timegm(&tm);
#endif
  return std::chrono::system_clock::from_time_t(secs);
}

}  // namespace

void ReadTlsSession(CURL* c, Connection& out) {
  curl_tlssessioninfo* info = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || info == nullptr) return;
  if (info->backend != CURLSSLBACKEND_OPENSSL || info->internals == nullptr) return;
  SSL* ssl = static_cast<SSL*>(info->internals);
  out.tls_version = SSL_get_version(ssl);
  if (const char* cipher = SSL_get_cipher_name(ssl); cipher != nullptr) out.tls_cipher = cipher;
  // The get1 call adds a reference to the certificate, which X509_free below releases; the subject
  // and issuer names belong to the certificate, so they are printed before that.
  X509* cert = SSL_get1_peer_certificate(ssl);
  if (cert == nullptr) return;
  out.cert_subject = NameText(X509_get_subject_name(cert));
  out.cert_issuer = NameText(X509_get_issuer_name(cert));
  out.cert_expiry = Expiry(cert);
  X509_free(cert);
}

Connection ReadConnection(CURL* c) {
  Connection out;
  char* ip = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip != nullptr) out.remote_ip = ip;
  long port = 0;
  if (curl_easy_getinfo(c, CURLINFO_PRIMARY_PORT, &port) == CURLE_OK) out.remote_port = static_cast<int>(port);
  long version = 0;
  if (curl_easy_getinfo(c, CURLINFO_HTTP_VERSION, &version) == CURLE_OK) {
    switch (version) {
      case CURL_HTTP_VERSION_1_0:
        out.http_version = "1.0";
        break;
      case CURL_HTTP_VERSION_1_1:
        out.http_version = "1.1";
        break;
      case CURL_HTTP_VERSION_2_0:
        out.http_version = "2";
        break;
      case CURL_HTTP_VERSION_3:
        out.http_version = "3";
        break;
      default:
        break;
    }
  }
  long redirects = 0;
  if (curl_easy_getinfo(c, CURLINFO_REDIRECT_COUNT, &redirects) == CURLE_OK) out.redirects = redirects;
  return out;
}

}  // namespace net
