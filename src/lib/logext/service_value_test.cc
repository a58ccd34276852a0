/*
 * Checks ServiceValue on a table of inputs against the exact strings expected, and labels each
 * failure with its case name.
 */
#include "logext/service_value.h"

#include <gtest/gtest.h>

namespace logext {
namespace {

// In the character case the input is 203 bytes: byte 200 continues the character that starts at
// byte 199, so the cut steps back to 199 and the ellipsis follows.
TEST(ServiceValue, CutAt200BytesOnAWholeCharacterAndMadeSafe) {
  const std::string ellipsis = "\xE2\x80\xA6";
  const struct {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"short passes", "server busy", "server busy"},
      {"200 bytes pass whole", std::string(200, 'c'), std::string(200, 'c')},
      {"201 bytes are cut", std::string(201, 'c'), std::string(200, 'c') + ellipsis},
      {"50 MiB context", std::string(50 << 20, 'x'), std::string(200, 'x') + ellipsis},
      {"cut before a character the limit falls in", std::string(199, 'a') + "\xE4\xBD\xA0" + "b",
       std::string(199, 'a') + ellipsis},
      {"controls made visible first", "a\x1b[2J\nb", "a\\x1b[2J\\x0ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(ServiceValue(c.in), c.want) << c.name;
}

}  // namespace
}  // namespace logext
