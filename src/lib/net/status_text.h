// Standard reason phrases of HTTP status codes.
#pragma once

#include <string_view>

namespace net {

// The standard phrase for `code` ("Not Found" for 404); empty for a code
// without one.
std::string_view StatusText(int code);

}  // namespace net
