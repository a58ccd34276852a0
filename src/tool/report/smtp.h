// The SMTP seam: one mail handed to a server. The libcurl client
// (smtp_curl.cc) is the real one; tests give SendMail a fake.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace report {

struct SmtpEnvelope {
  std::string server;  // host name or address; the TLS certificate must name it
  std::string port;    // decimal
  std::string user;    // PLAIN authentication: empty authorisation identity, user, password
  std::string password;
  std::string from;                // MAIL FROM
  std::vector<std::string> rcpt;   // one RCPT TO each, in order
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds total_timeout{60000};  // the whole exchange
};

class SmtpClient {
 public:
  virtual ~SmtpClient() = default;
  // Greets as "localhost", upgrades with STARTTLS when offered (verifying
  // the certificate against env.server), authenticates with PLAIN when the
  // server offers authentication, and sends `message` (CR LF lines; the
  // client does the dot-stuffing). The password goes only over TLS, unless
  // the server is named localhost, 127.0.0.1 or ::1: a server that offers
  // no STARTTLS is refused before anything is sent.
  virtual base::Error Send(const SmtpEnvelope& env, std::string_view message) = 0;
};

// The libcurl client. Trust roots: the system's, or the PEM bundle named by
// SSL_CERT_FILE. Safe from several threads at once.
SmtpClient& CurlSmtp();

// True for the names whose connection never leaves the machine and may
// therefore carry the password in the clear: localhost, 127.0.0.1, ::1.
bool IsLoopbackName(std::string_view server);

}  // namespace report
