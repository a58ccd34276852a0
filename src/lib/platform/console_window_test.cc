/*
 * Checks that only the exact lowercase words force an answer; empty, uppercase, numeric or
 * space-padded values give none.
 */
#include "platform/console_window.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(ForcedOwnWindow, OnlyTheTwoWordsForceAnAnswer) {
  EXPECT_EQ(ForcedOwnWindow("own"), true);
  EXPECT_EQ(ForcedOwnWindow("shared"), false);
  for (std::string_view v : {"", "OWN", "1", "yes", "own "}) EXPECT_EQ(ForcedOwnWindow(v), std::nullopt) << v;
}

}  // namespace
}  // namespace platform
