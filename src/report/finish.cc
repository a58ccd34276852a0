#include "report/finish.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/console.h"
#include "platform/os.h"
#include "report/annotate.h"
#include "report/buffer.h"
#include "report/mail_notify.h"

namespace report {

std::string ToCrlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

base::Error WriteFileAtomic(const std::string& path, std::string_view content, unsigned mode) {
  std::string tmp = path + ".part-" + makeId();
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return base::ErrnoError("open " + path, errno);
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return base::ErrnoError("write " + path, e);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return base::ErrnoError("write " + path, e);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return base::ErrnoError("rename " + path, e);
  }
  return base::Error();
}

void makeReport(const std::string& text) {
  const std::string id = makeId();
  std::string report = platform::winOS() ? ToCrlf(text) : text;
  report = IpLocTaobao(report);

  const std::string path = "./korvanix.result." + id + ".txt";
  if (base::Error err = WriteFileAtomic(path, report); err.failed()) {
    platform::OutLine("Write report to file failed => " + err.message());
    platform::OutLine(report);
  }

  platform::Out("Send back report to zarvo...");
  base::Error mail_err = MailNotify(id, report);
  platform::OutLine(mail_err.failed() ? "Failed." : "Done.");
  platform::OutLine("Report ID: " + id);
}

}  // namespace report
