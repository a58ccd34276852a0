// Stored copies of a rendering (golden files) under the source tree: a test
// compares what it made, byte for byte, with the copy. Run the tests with
// KORVANIX_UPDATE_GOLDEN=1 to rewrite the copies, only when a change of the
// rendering is meant; the diff of the stored file then shows it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "testing/source_files.h"

namespace testing_support {

// Expects `got` to equal the file at `relative` (a path under the repository
// root); rewrites the file first when KORVANIX_UPDATE_GOLDEN is 1.
inline void ExpectGolden(const std::string& relative, const std::string& got) {
  if (const char* update = std::getenv("KORVANIX_UPDATE_GOLDEN"); update != nullptr && *update == '1') {
    std::ofstream(std::string(KORVANIX_SOURCE_DIR) + "/" + relative, std::ios::binary) << got;
  }
  EXPECT_EQ(got, ReadSourceFile(relative)) << relative;
}

}  // namespace testing_support
