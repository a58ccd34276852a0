// The report mail: one MIME message (base64 subject and body) sent through
// an SMTP server with password authentication.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "report/smtp.h"

namespace report {

// A file sent with the mail, after the body.
struct Attachment {
  std::string name;          // the file name the reader offers
  std::string content_type;  // "application/json"
  std::string data;
};

struct MailProfile {
  std::string User;    // account name for authentication
  std::string Pswd;    // its password
  std::string Port;    // decimal, "25"
  std::string Server;  // host name; the name authentication is bound to
};

// What makes one message unique: its Date ("Tue, 15 Dec 2026 13:45:42
// +0000") and Message-ID ("<id@domain of from>") header values.
struct MessageStamp {
  std::string date;
  std::string message_id;
};

// A stamp for a message sent now from `from`.
MessageStamp NewMessageStamp(std::string_view from);

// The Date header value of `t`, in UTC.
std::string MailDate(std::chrono::system_clock::time_point t);

// The message: From, To, Cc (only when cc is not empty), Date, Message-ID,
// Subject as UTF-8 base64 encoded words (each at most 75 characters and
// whole characters only, one to a line, folded with CR LF blank),
// MIME-Version, Content-Type (text/html when the trimmed body starts with
// "<", else text/plain; charset "utf-8"), Content-Transfer-Encoding base64;
// an empty line; the trimmed body in base64, 76 characters a line. CR LF
// line ends.
//
// With attachments the message is multipart/mixed: the first part is that
// same body (its Content-Type and base64 lines), each attachment follows as
// a base64 part with Content-Disposition attachment and its file name. The
// boundary holds "-", which base64 never does, so no content can end a part.
std::string BuildMessage(const std::vector<std::string>& to, const std::vector<std::string>& cc, std::string_view from,
                         std::string_view title, std::string_view body, const MessageStamp& stamp,
                         const std::vector<Attachment>& attachments = {});
std::string BuildMessage(const std::vector<std::string>& to, const std::vector<std::string>& cc,
                         std::string_view from, std::string_view title, std::string_view body);

// Sends the message to `to` then `cc` through `smtp`, bounded to 60 s in
// all. Returns the SMTP client's error.
base::Error SendMail(SmtpClient& smtp, const MailProfile& mp, const std::vector<std::string>& to,
                     const std::vector<std::string>& cc, std::string_view from, std::string_view title,
                     std::string_view body, const std::vector<Attachment>& attachments = {});

// SendMail through the libcurl SMTP client.
base::Error SendMail(const MailProfile& mp, const std::vector<std::string>& to, const std::vector<std::string>& cc,
                     std::string_view from, std::string_view title, std::string_view body,
                     const std::vector<Attachment>& attachments = {});

}  // namespace report
