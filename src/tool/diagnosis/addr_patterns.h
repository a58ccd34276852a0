// The address patterns: IPv4 and IPv6 addresses as they are found in the
// resolver-echo page and annotated in the finished report.
#pragma once

#include <re2/re2.h>

#include <string_view>

namespace diagnosis {

// Four dot-separated runs of one to three digits; neither the value range
// nor a boundary around the match is checked.
const re2::RE2& regv4();

// An IPv6 address in any full or compressed form, also with its last 32 bits
// written as a dotted IPv4 address, optionally followed by "%" and a zone of
// letters, digits and "._~-", with the white space around it included.
const re2::RE2& regv6();

// Both patterns match leftmost-first; "\s" is blank, tab, line feed, form
// feed or carriage return; "." is any byte but a line feed (the text is read
// byte by byte, so bytes that are not valid UTF-8 are characters too).

// The leftmost match of `re` in `text`, if any.
bool FindFirst(const re2::RE2& re, std::string_view text, std::string_view* match);

}  // namespace diagnosis
