// String helpers that every part of the program shares.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace base {

// The elements of `parts` with `sep` between each two.
std::string Join(const std::vector<std::string>& parts, std::string_view sep);

// True when `a` and `b` are equal ignoring ASCII case (header names, schemes,
// host names).
bool EqualFold(std::string_view a, std::string_view b);

// `s` with ASCII letters in lower case; other bytes as they are.
std::string AsciiLower(std::string_view s);

// `s` without the blanks and tabs at both ends: the optional white space
// around an HTTP header's name and value.
std::string_view TrimBlanks(std::string_view s);

// The value of the hexadecimal digit `c` (either case), -1 when it is none.
int HexValue(char c);

// `s` without the white space at both ends: ASCII blanks, tabs, line breaks,
// vertical tab, form feed, and the Unicode White_Space characters beyond
// ASCII (U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000). Bytes that are not valid UTF-8 are kept. (trim.cc)
std::string_view TrimSpace(std::string_view s);

}  // namespace base
