#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/os.h"
#include "report/smtp.h"

namespace report {
namespace {

// Lets unique_ptr free the handle and the recipient list on every return from Send, the early
// error returns included.
struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Records how far libcurl has read into the message. Send passes its address as the read data, so
// it must outlive curl_easy_perform.
struct Upload {
  std::string_view data;
  size_t pos = 0;
};

// libcurl's read callback copies at most size*nitems bytes from pos and advances pos. A 10-byte
// message read into a 4-byte buffer yields 4, 4, 2 and then 0, and the 0 ends the upload.
size_t ReadMessage(char* buf, size_t size, size_t nitems, void* userdata) {
  auto* up = static_cast<Upload*>(userdata);
  size_t n = std::min(size * nitems, up->data.size() - up->pos);
  std::memcpy(buf, up->data.data() + up->pos, n);
  up->pos += n;
  return n;
}

class CurlSmtpClient final : public SmtpClient {
 public:
  base::Error Send(const SmtpEnvelope& env, std::string_view message) override {
    std::unique_ptr<CURL, EasyDeleter> c(curl_easy_init());
    if (!c) return base::Error::New("smtp: cannot start a session");
    // The URL's path is the name sent with EHLO.
    const bool v6literal = env.server.find(':') != std::string::npos && env.server.front() != '[';
    // A colon in an unbracketed host marks an IPv6 literal, which needs brackets to keep it apart
    // from the port colon: "::1" becomes "[::1]".
    const std::string host = v6literal ? "[" + env.server + "]" : env.server;
    const std::string url = "smtp://" + host + ":" + env.port + "/localhost";

    std::unique_ptr<curl_slist, SlistDeleter> rcpt;
    for (const auto& r : env.rcpt) {
      curl_slist* next = curl_slist_append(rcpt.get(), r.c_str());
      if (next == nullptr) return base::Error::New("smtp: out of memory");
      (void)rcpt.release();
      // The list is released before the reset because append returns the head it was given once
      // the list is non-empty, and resetting to that same pointer would free the list. On a failed
      // append the old list stays owned and is freed on return.
      rcpt.reset(next);
    }

    Upload up{message, 0};
    char errbuf[CURL_ERROR_SIZE] = {0};
    CURL* h = c.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_PROXY, "");  // mail goes straight to the server
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(env.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(env.total_timeout.count()));
    // STARTTLS when offered. Off loopback the server must offer it: libcurl
    // would otherwise go on in the clear and send the password with it.
    curl_easy_setopt(h, CURLOPT_USE_SSL, IsLoopbackName(env.server) ? static_cast<long>(CURLUSESSL_TRY)
                                                                    : static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // An empty SSL_CERT_FILE counts as unset.
    if (const char* ca = std::getenv("SSL_CERT_FILE"); ca != nullptr && *ca != '\0') {
      curl_easy_setopt(h, CURLOPT_CAINFO, ca);
    } else if (platform::kWindowsBuild) {
      // Windows keeps its trust roots in the certificate store, not in a file.
      curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    }
    curl_easy_setopt(h, CURLOPT_USERNAME, env.user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, env.password.c_str());
    curl_easy_setopt(h, CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN");
    curl_easy_setopt(h, CURLOPT_MAIL_FROM, env.from.c_str());
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt.get());
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, ReadMessage);
    curl_easy_setopt(h, CURLOPT_READDATA, &up);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));

    CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_OK) return base::Error();
    std::string text = std::string("smtp: ") + curl_easy_strerror(rc);
    // The buffer was zeroed, so any text in it is detail libcurl left, giving "smtp: <libcurl's
    // message>: <detail>".
    if (errbuf[0] != '\0') text += std::string(": ") + errbuf;
    return base::Error::New(std::move(text));
  }
};

}  // namespace

bool IsLoopbackName(std::string_view server) {
  if (server == "127.0.0.1" || server == "::1" || server == "[::1]") return true;
  if (server.size() != 9) return false;
  for (size_t i = 0; i < 9; ++i) {
    char c = server[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != "localhost"[i]) return false;
  }
  return true;
}

// The function-local static is initialized once, so every call returns the same client.
SmtpClient& CurlSmtp() {
  static CurlSmtpClient* c = new CurlSmtpClient();
  return *c;
}

}  // namespace report
