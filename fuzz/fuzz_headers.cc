// The -H parser: "Name: value|Name2:value2". Every stored name and value
// must be a piece of the input cut at "|" and its first ":", unchanged.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "download/parse_headers.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // parseHeaders prints a warning line per invalid piece on standard output.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  download::HeaderSet hs = download::parseHeaders(in);
  size_t pieces = 1;
  for (char c : in) pieces += c == '|';
  FUZZ_CHECK(hs.size() <= pieces);
  for (const auto& [name, values] : hs) {
    FUZZ_CHECK(values.size() == 1);
    FUZZ_CHECK(name.find('|') == std::string::npos && name.find(':') == std::string::npos);
    FUZZ_CHECK(values[0].find('|') == std::string::npos);
    // The piece "name:value" stands in the input, bounded by "|" or its ends.
    const std::string piece = name + ":" + values[0];
    bool found = false;
    for (size_t at = in.find(piece); at != std::string_view::npos && !found; at = in.find(piece, at + 1)) {
      const bool left = at == 0 || in[at - 1] == '|';
      const bool right = at + piece.size() == in.size() || in[at + piece.size()] == '|';
      found = left && right;
    }
    FUZZ_CHECK(found);
  }
  return 0;
}
