// A fresh directory for a test's files, the same on POSIX and Windows.
#pragma once

#include <array>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/encoding.h"

namespace testing_support {

// Creates an empty directory "PREFIX" + random suffix under the system's
// temporary directory and returns its path.
inline std::string MakeTempDir(std::string_view prefix) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::array<unsigned char, 8> raw{};
    base::CryptoRandom(raw);
    auto path = std::filesystem::temp_directory_path() /
                (std::string(prefix) + base::HexLower({reinterpret_cast<const char*>(raw.data()), raw.size()}));
    if (std::filesystem::create_directory(path)) return path.string();
  }
  throw std::runtime_error("cannot make a temporary directory");
}

}  // namespace testing_support
