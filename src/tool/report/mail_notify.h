// Mails a finished report to the support mailbox.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "report/mail.h"
#include "report/smtp.h"
#include "settings/settings.h"

namespace report {

// "Korvanix 用户测试报告 [" + mailId + "]"
std::string MailSubject(std::string_view mailId);

// The mail account of `s`: smtp_user, smtp_password, smtp_port,
// smtp_server.
MailProfile ReportMailProfile(const settings::Settings& s);

// Sends `content` through `smtp` to the settings' mail_to (no copies), from
// smtp_user, with MailSubject(mailId), and `attachments` after it.
base::Error MailNotify(const settings::Settings& s, SmtpClient& smtp, std::string_view mailId, std::string_view content,
                       const std::vector<Attachment>& attachments = {});

}  // namespace report
