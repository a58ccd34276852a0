// Mails a finished report to the support mailbox.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace report {

base::Error MailNotify(std::string_view mailId, std::string_view content);

}  // namespace report
