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

}  // namespace base
