/*
 * Builds a MIME mail and sends it over SMTP. BuildMessage writes the headers with CR LF line ends,
 * then either one base64 body part or, when there are attachments, a multipart/mixed message under
 * a fixed boundary whose first part is the body. SendMail puts the profile, the To and Cc
 * recipients and fixed time limits into an envelope and hands it, with the built message, to the
 * SMTP client; the shorter overload uses the client that CurlSmtp() gives.
 */
#include "report/mail.h"

#include "base/encoding.h"
#include "base/strings.h"

namespace report {
namespace {

constexpr std::string_view kBoundary = "korvanix-report-part";

std::string Join(const std::vector<std::string>& v) { return base::Join(v, ","); }

void Field(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(": ").append(value).append("\r\n");
}

// Base64 of `data`, 76 characters a line, CR LF between lines.
void Base64Lines(std::string& out, std::string_view data) {
  const std::string b64 = base::Base64Std(data);
  constexpr size_t kLine = 76;
  for (size_t i = 0; i < b64.size(); i += kLine) {
    if (i) out.append("\r\n");
    // The count is clamped at the end of the string, so the last line may be short: 100 characters
    // give 76, CR LF, then 24.
    out.append(b64, i, kLine);
  }
}

// The Content-Type, the transfer encoding, an empty line and the body.
void BodyPart(std::string& out, std::string_view trimmed) {
  // The body counts as HTML only when its trimmed text starts with '<'.
  Field(out, "Content-Type",
        !trimmed.empty() && trimmed.front() == '<' ? "text/html; charset=\"utf-8\"" : "text/plain; charset=\"utf-8\"");
  Field(out, "Content-Transfer-Encoding", "base64");
  out.append("\r\n");
  Base64Lines(out, trimmed);
}

}  // namespace

std::string BuildMessage(const std::vector<std::string>& to, const std::vector<std::string>& cc, std::string_view from,
                         std::string_view title, std::string_view body, const std::vector<Attachment>& attachments) {
  // Leading and trailing white space of the body is dropped before it is typed and encoded.
  const std::string_view trimmed = base::TrimSpace(body);
  std::string out;
  Field(out, "From", from);
  Field(out, "To", Join(to));
  if (!cc.empty()) Field(out, "Cc", Join(cc));
  // Written as a UTF-8 base64 encoded-word, so a title with non-ASCII characters survives in the
  // header.
  Field(out, "Subject", "=?UTF-8?B?" + base::Base64Std(title) + "?=");
  Field(out, "MIME-Version", "1.0");
  if (attachments.empty()) {
    BodyPart(out, trimmed);
    return out;
  }
  Field(out, "Content-Type", "multipart/mixed; boundary=\"" + std::string(kBoundary) + "\"");
  out.append("\r\n");
  out.append("--").append(kBoundary).append("\r\n");
  BodyPart(out, trimmed);
  for (const Attachment& a : attachments) {
    out.append("\r\n--").append(kBoundary).append("\r\n");
    Field(out, "Content-Type", a.content_type + "; name=\"" + a.name + "\"");
    Field(out, "Content-Disposition", "attachment; filename=\"" + a.name + "\"");
    Field(out, "Content-Transfer-Encoding", "base64");
    out.append("\r\n");
    Base64Lines(out, a.data);
  }
  // The closing delimiter carries a trailing "--" after the boundary.
  out.append("\r\n--").append(kBoundary).append("--\r\n");
  return out;
}

base::Error SendMail(SmtpClient& smtp, const MailProfile& mp, const std::vector<std::string>& to,
                     const std::vector<std::string>& cc, std::string_view from, std::string_view title,
                     std::string_view body, const std::vector<Attachment>& attachments) {
  SmtpEnvelope env;
  env.server = mp.Server;
  env.port = mp.Port;
  env.user = mp.User;
  env.password = mp.Pswd;
  env.from = std::string(from);
  env.rcpt = to;
  // Cc addresses become envelope recipients too; only the To and Cc headers tell them apart.
  env.rcpt.insert(env.rcpt.end(), cc.begin(), cc.end());
  env.connect_timeout = std::chrono::seconds(10);
  env.total_timeout = std::chrono::seconds(60);
  return smtp.Send(env, BuildMessage(to, cc, from, title, body, attachments));
}

base::Error SendMail(const MailProfile& mp, const std::vector<std::string>& to, const std::vector<std::string>& cc,
                     std::string_view from, std::string_view title, std::string_view body,
                     const std::vector<Attachment>& attachments) {
  return SendMail(CurlSmtp(), mp, to, cc, from, title, body, attachments);
}

}  // namespace report
