// The command-output fixtures of testdata/, as the command runner hands
// output on: decoded from GBK (plain ASCII passes unchanged).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/charset.h"
#include "testing/source_files.h"

namespace diagnosis {

inline std::string Fixture(const std::string& name) {
  std::string raw = testing_support::ReadSourceFile("src/tool/diagnosis/testdata/" + name);
  EXPECT_FALSE(raw.empty()) << "fixture missing: " << name;
  return platform::GbkToUtf8(raw);
}

}  // namespace diagnosis
