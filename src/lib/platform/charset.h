// Character-set conversion of the diagnostic commands' console output.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Decodes GBK (Windows code page 936, a superset of GB2312) into UTF-8.
// Bytes below 0x80 pass unchanged; a byte pair that maps to no character,
// a byte that cannot start or continue a pair, and an incomplete pair at the
// end each become U+FFFD. Any input is accepted, whatever its size or
// content. Each call starts from a fresh decoder state. Thread-safe.
std::string GbkToUtf8(std::string_view gbk);

// The diagnostic commands' output as UTF-8. On Windows the console code page
// is GBK, so the output is always decoded from it. Elsewhere the commands
// write in the (UTF-8) locale: output that is valid UTF-8 passes unchanged,
// anything else is decoded from GBK as on Windows.
std::string CommandOutputToUtf8(std::string_view output);

}  // namespace platform
