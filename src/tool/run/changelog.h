// The change log that -info prints.
#pragma once

#include <string_view>

namespace run {

// Begins with a line break; printed followed by one.
std::string_view Changelog();

}  // namespace run
