// Trimming of white space as Unicode defines it, on UTF-8 text.
#pragma once

#include <string_view>

namespace base {

// `s` without the white space at both ends: ASCII blanks, tabs, line breaks,
// vertical tab, form feed, and the Unicode White_Space characters beyond
// ASCII (U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000). Bytes that are not valid UTF-8 are kept.
std::string_view TrimSpace(std::string_view s);

}  // namespace base
