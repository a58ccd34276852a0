// libcurl's process-wide set-up for the test binary, as main() does it for
// the program.
#include <curl/curl.h>
#include <gtest/gtest.h>

namespace {

class CurlGlobal final : public ::testing::Environment {
 public:
  void SetUp() override { curl_global_init(CURL_GLOBAL_ALL); }
  void TearDown() override { curl_global_cleanup(); }
};

[[maybe_unused]] auto* const kCurlGlobal = ::testing::AddGlobalTestEnvironment(new CurlGlobal);

}  // namespace
