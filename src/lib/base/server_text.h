// Text that a remote server controls (status lines, header names and values,
// redirect targets, location texts, service error texts), made safe to show
// in the report, the mail and the console.
//
// A server must not be able to move the terminal's cursor, overwrite a line
// with a bare CR, or forge a report line with an embedded line break; nor may
// invalid UTF-8 make the report undecodable. Local text (command output) is
// not passed through here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// `s` with every control character except tab made visible: C0 controls and
// DEL as "\xNN" (two lower-case hex digits, e.g. ESC as "\x1b"), C1 controls
// (U+0080..U+009F) as "\u00NN"; every byte that does not belong to a valid
// UTF-8 sequence becomes U+FFFD. Printable text, tab and valid multi-byte
// characters pass unchanged.
std::string SanitizeServerText(std::string_view s);

// Whether `s` is entirely well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view s);

// At most the first `max_chars` characters of the UTF-8 text `s`, never
// cutting a character in two. Bytes outside valid sequences count as one
// character each.
std::string_view TruncateUtf8(std::string_view s, size_t max_chars);

}  // namespace base
