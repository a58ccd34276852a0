// The download probe: network commands towards the URL's host, the origin
// host and a public host, then the general download and, for bodies of
// 512000 bytes or more, a two-byte range download.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace download {

// Header name (as typed) to its values; the fetch sends the first value.
using HeaderSet = std::map<std::string, std::vector<std::string>>;

// Parses "Name: value|Name2:value2"; prints a warning for each piece
// without ":".
HeaderSet parseHeaders(std::string_view headerString);

void TestDownload(const std::string& testUrl, bool src, const std::string& addr, const std::string& outfile,
                  std::optional<HeaderSet> extra);

}  // namespace download
