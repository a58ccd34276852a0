// Error values shared by every subsystem.
//
// An Error is either empty (success) or refers to an immutable error object.
// Copies refer to the same object, so errors made once at start-up (such as
// ErrEOF()) can be compared by identity with ==, the way callers recognise
// "no body" or "resumable put failed". Richer errors (an RPC ErrorInfo, say)
// derive from ErrorObject and are recovered with As<T>().
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace base {

class ErrorObject {
 public:
  virtual ~ErrorObject() = default;
  virtual std::string Message() const = 0;
};

class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::shared_ptr<const ErrorObject> obj) : obj_(std::move(obj)) {}

  // A new error with a fixed text; every call makes a distinct error.
  static Error New(std::string text);

  bool ok() const { return obj_ == nullptr; }
  bool failed() const { return obj_ != nullptr; }
  // The error's text; empty for success.
  std::string message() const { return obj_ ? obj_->Message() : std::string(); }

  template <class T>
  const T* As() const {
    return dynamic_cast<const T*>(obj_.get());
  }

  // Identity: two errors are equal when they are the same error object.
  friend bool operator==(const Error& a, const Error& b) { return a.obj_ == b.obj_; }

 private:
  std::shared_ptr<const ErrorObject> obj_;
};

// Shared stream errors, compared by identity.
const Error& ErrEOF();            // "EOF": a stream ended where it may end
const Error& ErrUnexpectedEOF();  // "unexpected EOF": a stream ended too early
const Error& ErrInvalidArgument();  // "invalid argument"

// An error whose text is the text of errno `err` (strerror), prefixed by
// `context` and ": " when context is not empty.
Error ErrnoError(std::string_view context, int err);

}  // namespace base
