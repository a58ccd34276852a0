// Reading files of the source tree in tests (fixtures beside the code), so
// that the tests run from any build directory of a fresh clone.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace testing_support {

// The bytes of `relative` (a path under the repository root, "/"-separated),
// unchanged; empty when it cannot be read, which the test's own
// expectations then report.
inline std::string ReadSourceFile(std::string_view relative) {
  std::ifstream in(std::string(KORVANIX_SOURCE_DIR) + "/" + std::string(relative), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace testing_support
