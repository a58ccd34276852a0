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

}  // namespace platform
