#include "report/finish.h"

#include "platform/console.h"
#include "platform/os.h"
#include "report/annotate.h"
#include "report/buffer.h"
#include "report/mail_notify.h"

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
  std::string written;
  if (base::Error err = WriteFileAtomic(path, report); err.failed()) {
    platform::OutLine("Write report to file failed => " + err.message());
    platform::OutLine(report);
  } else {
    written = FullPath(path);
  }

  platform::Out("Send back report to zarvo...");
  base::Error mail_err = MailNotify(id, report);
  platform::OutLine(mail_err.failed() ? "Failed." : "Done.");
  platform::OutLine("Report ID: " + id);
  return written;
}

}  // namespace report
