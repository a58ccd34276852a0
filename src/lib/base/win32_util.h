// Helpers that the Windows implementations share: UTF-8 <-> UTF-16 text,
// Windows error codes as the project's error values, an owned HANDLE, and
// Winsock started once.
// Include only from *_win32.cc files.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace base::win32 {

// UTF-8 to UTF-16; invalid UTF-8 sequences become U+FFFD.
std::wstring Widen(std::string_view utf8);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string Narrow(std::wstring_view wide);

// The system's text for error `code` (GetLastError's value), in UTF-8,
// prefixed by `context` and ": " when context is not empty.
base::Error WinError(std::string_view context, DWORD code);

// Owns a kernel handle and closes it. Null and INVALID_HANDLE_VALUE both
// mean "none".
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE h) : h_(h) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& o) noexcept : h_(o.release()) {}
  UniqueHandle& operator=(UniqueHandle&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (valid()) ::CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

// Starts Winsock for the life of the process, once, on first use; whether it
// started. Winsock counts its users, so a count that never drops to zero
// cannot end it under another user's feet.
bool WinsockReady();

}  // namespace base::win32
