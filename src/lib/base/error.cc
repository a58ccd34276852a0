/*
 * Makes errors that carry only a text, and the shared stream errors. Each named error is built
 * once, on its first call, as a function-local static, so every caller gets the same object and ==
 * recognises it.
 */
#include "base/error.h"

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

}  // namespace base
