// The header set of the download test: extra request headers from -H.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace download {

// Header name, exactly as typed, to its values; a fetch sends only the first
// value of each name.
using HeaderSet = std::map<std::string, std::vector<std::string>>;

// Parses "Name: value|Name2:value2": pieces separated by "|", each split at
// its first ":" into name and value, neither trimmed nor changed in case. A
// piece without ":" (an empty one too) prints "Warning: Invalid header => "
// and the piece on the console and is skipped; a later piece replaces an
// earlier one of the same name.
HeaderSet parseHeaders(std::string_view headerString);

}  // namespace download
