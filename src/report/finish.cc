#include "report/finish.h"

#include "base/server_text.h"
#include "platform/console.h"
#include "platform/os.h"
#include "report/annotate.h"
#include "report/buffer.h"
#include "report/mail_notify.h"
#include "settings/settings.h"

namespace report {

std::string ToCrlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    // Windows commands print CR LF already; adding another CR would make
    // CR CR LF, which editors show as an extra blank line.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out.push_back('\r');
    out.push_back(text[i]);
  }
  return out;
}

std::string makeReport(const std::string& text) {
  const std::string id = makeId();
  std::string report = platform::winOS() ? ToCrlf(text) : text;
  report = IpLocTaobao(report);

  const std::string path = "./korvanix.result." + id + ".txt";
  const base::Error write_err = WriteFileAtomic(path, report);
  if (write_err.failed()) {
    platform::OutLine("Write report to file failed => " + write_err.message());
    platform::OutLine(report);
  }

  platform::Out("Send back report to zarvo...");
  base::Error mail_err = MailNotify(id, report);
  platform::OutLine(mail_err.failed() ? "Failed." : "Done.");
  if (mail_err.failed()) {
    // Support never gets this report by itself: say why, and where the
    // user finds it to send it by hand. The reason may quote the mail
    // server's reply.
    platform::OutLine("Mail error => " + base::SanitizeServerText(mail_err.message()));
    platform::OutLine(write_err.failed()
                          ? "The report is printed above: please send it to " + settings::Get().mail_to + " by hand."
                          : "The report is saved in " + path + ": please send it to " + settings::Get().mail_to +
                                " by hand.");
  }
  platform::OutLine("Report ID: " + id);
  return write_err.failed() ? std::string() : FullPath(path);
}

}  // namespace report
