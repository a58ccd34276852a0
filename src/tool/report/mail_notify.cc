/*
 * Maps the settings' SMTP fields to a MailProfile and sends one report through SendMail. It goes
 * to the single mail_to address with no copies, from smtp_user, under a subject holding the mail
 * id.
 */
#include "report/mail_notify.h"

namespace report {

std::string MailSubject(std::string_view mailId) { return "Korvanix 用户测试报告 [" + std::string(mailId) + "]"; }

MailProfile ReportMailProfile(const settings::Settings& s) {
  // An empty smtp_port becomes "25". The other fields pass through unchanged, even when empty.
  return MailProfile{s.smtp_user, s.smtp_password, s.smtp_port.empty() ? "25" : s.smtp_port, s.smtp_server};
}

base::Error MailNotify(const settings::Settings& s, SmtpClient& smtp, std::string_view mailId, std::string_view content,
                       const std::vector<Attachment>& attachments) {
  return SendMail(smtp, ReportMailProfile(s), {s.mail_to}, {}, s.smtp_user, MailSubject(mailId), content, attachments);
}

}  // namespace report
