/*
 * Pins the change log's exact byte length and layout.
 */
#include "run/changelog.h"

#include <gtest/gtest.h>

namespace run {
namespace {

TEST(Changelog, LayoutAndSize) {
  std::string_view c = Changelog();
  // Counts UTF-8 bytes, so any edit to the Chinese lines changes it.
  EXPECT_EQ(c.size(), 635u);
  EXPECT_EQ(c.substr(0, 28), "\n[CHANGELOG]\n\n### 2014.01.10");
  EXPECT_NE(c.find("\n8. "), std::string_view::npos);
  EXPECT_NE(c.find("\n\n\n### 2014.01.04\n\n1. "), std::string_view::npos);
}

}  // namespace
}  // namespace run
