// A value that a remote service sent (an error text, a context), made fit
// for a log record: one reply must not be able to flood standard error on
// every retry, nor write control sequences to the terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace logext {

inline constexpr size_t kMaxServiceValueBytes = 200;

// `v` with control characters made visible and invalid UTF-8 replaced
// (base::SanitizeServerText), then cut after at most 200 bytes, on a whole
// character, with "…" appended when anything was cut.
std::string ServiceValue(std::string_view v);

}  // namespace logext
