#include <cstdio>
#include <cstring>
#include <string>

#include "base/error.h"

namespace base {

Error ErrnoError(std::string_view context, int err) {
  char buf[256];
  // The C runtime's texts are plain ASCII, whatever the user's language.
  if (strerror_s(buf, sizeof buf, err) != 0) std::snprintf(buf, sizeof buf, "error %d", err);
  std::string msg;
  if (!context.empty()) {
    msg.append(context);
    msg.append(": ");
  }
  msg.append(buf);
  return Error::New(std::move(msg));
}

}  // namespace base
