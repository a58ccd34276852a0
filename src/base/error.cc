/*
 * Builds errors that carry a text. Error::New wraps a message in a private TextError held by
 * shared pointer. Each named error (EOF, unexpected EOF, invalid argument) is built once on first
 * use and then returned as a reference to that same object. ErrnoError joins a context with the
 * system's text for an error number.
 */
#include "base/error.h"

#include <cstring>

namespace base {
namespace {

class TextError final : public ErrorObject {
 public:
  explicit TextError(std::string text) : text_(std::move(text)) {}
  std::string Message() const override { return text_; }

 private:
  std::string text_;
};

}  // namespace

Error Error::New(std::string text) { return Error(std::make_shared<TextError>(std::move(text))); }

const Error& ErrEOF() {
  // A function-local static is built once, even when first called from several threads, so every
  // call returns the same Error.
  static const Error e = Error::New("EOF");
  return e;
}

const Error& ErrUnexpectedEOF() {
  static const Error e = Error::New("unexpected EOF");
  return e;
}

const Error& ErrInvalidArgument() {
  static const Error e = Error::New("invalid argument");
  return e;
}

Error ErrnoError(std::string_view context, int err) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  std::string msg;
  // With an empty context the message is the system text alone; ErrnoError("read", e) gives "read:
  // " followed by that text.
  if (!context.empty()) {
    msg.append(context);
    msg.append(": ");
  }
  msg.append(text);
  return Error::New(std::move(msg));
}

}  // namespace base
