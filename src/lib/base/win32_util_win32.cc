/*
 * Windows helpers on the Win32 conversion and message calls: Widen and Narrow each call the
 * converter twice, first with no buffer to learn the output length, then to fill a string of that
 * length. WinError has the system allocate the message text, trims it and frees it with LocalFree.
 * WinsockReady starts Winsock once through a function-local static.
 */
#include <winsock2.h>

#include <algorithm>
#include <climits>

#include "base/win32_util.h"

namespace base::win32 {

std::wstring Widen(std::string_view utf8) {
  // Returns early on empty input, so the converter is never asked about a zero-length text.
  if (utf8.empty()) return {};
  // Larger inputs than an int can describe never occur here (texts and paths).
  const int in = static_cast<int>(std::min<size_t>(utf8.size(), INT_MAX));
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int in = static_cast<int>(std::min<size_t>(wide.size(), INT_MAX));
  int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), in, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), in, out.data(), n, nullptr, nullptr);
  return out;
}

base::Error WinError(std::string_view context, DWORD code) {
  wchar_t* text = nullptr;
  DWORD n =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // The view covers the n characters FormatMessageW wrote; when no text comes back, text stays
  // null and n is 0, giving an empty view.
  std::wstring_view w(text != nullptr ? text : L"", n);
  // System texts end in ".\r\n".
  while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ' || w.back() == L'.'))
    w.remove_suffix(1);
  std::string msg;
  if (!context.empty()) {
    msg.append(context);
    msg.append(": ");
  }
  if (w.empty()) {
    // With no system text the code number is reported instead, e.g. "open: Windows error 5".
    msg.append("Windows error " + std::to_string(code));
  } else {
    msg.append(Narrow(w));
  }
  if (text != nullptr) ::LocalFree(text);
  return base::Error::New(std::move(msg));
}

bool WinsockReady() {
  // C++ runs a function-local static's initializer once, even with concurrent callers, so
  // WSAStartup is called at most once per process.
  static const bool ready = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

}  // namespace base::win32
