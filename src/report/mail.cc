#include "report/mail.h"

#include "base/encoding.h"
#include "base/trim.h"

namespace report {
namespace {

std::string Join(const std::vector<std::string>& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out.push_back(',');
    out += v[i];
  }
  return out;
}

void Field(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(": ").append(value).append("\r\n");
}

}  // namespace

std::string BuildMessage(const std::vector<std::string>& to, const std::vector<std::string>& cc,
                         std::string_view from, std::string_view title, std::string_view body) {
  const std::string_view trimmed = base::TrimSpace(body);
  std::string out;
  Field(out, "From", from);
  Field(out, "To", Join(to));
  if (!cc.empty()) Field(out, "Cc", Join(cc));
  Field(out, "Subject", "=?UTF-8?B?" + base::Base64Std(title) + "?=");
  Field(out, "MIME-Version", "1.0");
  Field(out, "Content-Type", !trimmed.empty() && trimmed.front() == '<' ? "text/html; charset=\"utf-8\""
                                                                         : "text/plain; charset=\"utf-8\"");
  Field(out, "Content-Transfer-Encoding", "base64");
  out.append("\r\n");
  const std::string b64 = base::Base64Std(trimmed);
  constexpr size_t kLine = 76;
  for (size_t i = 0; i < b64.size(); i += kLine) {
    if (i) out.append("\r\n");
    out.append(b64, i, kLine);
  }
  return out;
}

base::Error SendMail(SmtpClient& smtp, const MailProfile& mp, const std::vector<std::string>& to,
                     const std::vector<std::string>& cc, std::string_view from, std::string_view title,
                     std::string_view body) {
  SmtpEnvelope env;
  env.server = mp.Server;
  env.port = mp.Port;
  env.user = mp.User;
  env.password = mp.Pswd;
  env.from = std::string(from);
  env.rcpt = to;
  env.rcpt.insert(env.rcpt.end(), cc.begin(), cc.end());
  env.connect_timeout = std::chrono::seconds(10);
  env.total_timeout = std::chrono::seconds(60);
  return smtp.Send(env, BuildMessage(to, cc, from, title, body));
}

base::Error SendMail(const MailProfile& mp, const std::vector<std::string>& to, const std::vector<std::string>& cc,
                     std::string_view from, std::string_view title, std::string_view body) {
  return SendMail(CurlSmtp(), mp, to, cc, from, title, body);
}

}  // namespace report
