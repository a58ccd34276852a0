/*
 * Always returns an error; no mail is ever sent.
 */
#include "report/mail_notify.h"
namespace report {
base::Error MailNotify(std::string_view, std::string_view) { return base::Error::New("mail not built yet"); }
}  // namespace report
