// What every support page shares: the head with its Content-Security-Policy,
// the style sheet, and the one small script (table sorting, opening all
// blocks), allowed by its hash so that nothing else on a page can run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "view/html.h"

namespace view {

// The exact text of the pages' one inline script.
std::string_view PageScript();

// "sha256-" + base64 of the SHA-256 of PageScript(), as the CSP names it.
// Computed from the same string that the pages write, once.
const std::string& PageScriptHash();

// The policy: nothing from anywhere, inline style, data: images, and the
// one script by its hash.
std::string ContentSecurityPolicy();

// A time for people: "2027-03-01 09:30:00 UTC" from milliseconds since the
// epoch; `text` (the twin's own) when there are none.
std::string ShowTime(const std::optional<int64_t>& ms, std::string_view text);

// <!DOCTYPE html> up to and including <body>. `title` is escaped.
void BeginPage(Html& h, std::string_view title);
// The script and the closing tags.
void EndPage(Html& h);

}  // namespace view
