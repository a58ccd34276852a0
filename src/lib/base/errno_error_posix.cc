#include <cstring>
#include <string>

#include "base/error.h"

namespace base {

Error ErrnoError(std::string_view context, int err) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  std::string msg;
  if (!context.empty()) {
    msg.append(context);
    msg.append(": ");
  }
  msg.append(text);
  return Error::New(std::move(msg));
}

}  // namespace base
