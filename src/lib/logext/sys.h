// What the logger needs from the operating system.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

namespace logext::sys {

// `t` as local calendar time.
std::tm LocalTm(std::time_t t);

// The frames of the calling thread, one per line, at most `max_bytes`.
std::string StackTrace(size_t max_bytes);

}  // namespace logext::sys
