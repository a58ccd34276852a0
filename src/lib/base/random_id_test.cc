/*
 * Checks that RandomId returns sixteen URL-safe characters and repeats none within 200 calls.
 */
#include "base/random_id.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>

namespace base {
namespace {

TEST(RandomId, SixteenUrlSafeCharactersAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = RandomId();
    ASSERT_EQ(id.size(), 16u);
    for (char c : id) EXPECT_TRUE(isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << id;
    seen.insert(id);
  }
  // A set keeps no duplicates, so 200 entries means no two of the 200 IDs matched.
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace base
