/*
 * Splits -H text at each "|" and maps every piece's name, before its first colon, to its value.
 */
#include "download/parse_headers.h"

#include "platform/console.h"

namespace download {

HeaderSet parseHeaders(std::string_view headerString) {
  HeaderSet hs;
  for (;;) {
    size_t bar = headerString.find('|');
    std::string_view piece = headerString.substr(0, bar);
    size_t colon = piece.find(':');
    if (colon == std::string_view::npos) {
      platform::OutLine("Warning: Invalid header => " + std::string(piece));
    } else {
      hs[std::string(piece.substr(0, colon))] = {std::string(piece.substr(colon + 1))};
    }
    // Tested after the piece is handled, so text ending in "|" yields one more, empty, piece.
    if (bar == std::string_view::npos) break;
    headerString.remove_prefix(bar + 1);
  }
  return hs;
}

}  // namespace download
