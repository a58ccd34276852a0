// The program's one maker of random identifiers (report IDs, resolver-echo
// labels, upload keys, temporary file names).
#pragma once

#include <string>

namespace base {

// 12 crypto-random bytes in URL-safe base64 without padding: 16 characters
// of [A-Za-z0-9_-].
std::string RandomId();

}  // namespace base
