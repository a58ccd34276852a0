#include "api/conf/conf.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "platform/os.h"
#include "rpc/v1/rpc_client.h"

namespace api::conf {
namespace {

// The user agent and the upload base URL are process-wide: every test here
// puts them back, whether it passed or not.
class ConfTest : public ::testing::Test {
 protected:
  void TearDown() override {
    rpc::v1::SetUserAgent(saved_);
    UP_HOST = saved_up_host_;
  }

 private:
  std::string saved_ = rpc::v1::UserAgent();
  std::string saved_up_host_ = UP_HOST;
};

TEST_F(ConfTest, SetUserAcceptsOnlyThePatternAndKeepsTheOldAgentOtherwise) {
  struct Case {
    std::string user;
    bool ok;
  } cases[] = {
      {"", true},
      {"korvanix-20140630", true},
      {"A.b_C-9", true},
      {"with blank", false},
      {"a/b", false},
      {"tab\t", false},
      {"line\n", false},
      {"caf\xc3\xa9", false},
      {std::string("nul\0x", 5), false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(SetUser("before").ok());
    base::Error err = SetUser(c.user);
    EXPECT_EQ(err.ok(), c.ok) << c.user;
    if (c.ok) {
      EXPECT_EQ(rpc::v1::UserAgent(), formatUserAgent(c.user)) << c.user;
    } else {
      EXPECT_EQ(err.message(), "invalid user format");
      EXPECT_EQ(rpc::v1::UserAgent(), formatUserAgent("before")) << c.user;
    }
  }
}

TEST_F(ConfTest, UserAgentFields) {
  std::string ua = formatUserAgent("korvanix-20140630");
  // "linux; amd64" on Linux, "windows; amd64" in the Windows build.
  const std::string os = std::string(platform::kOsName) + "; " + std::string(platform::kArchName);
  EXPECT_TRUE(RE2::FullMatch(ua, R"(Zarvo\w+/6\.0\.6 \()" + os + R"(; korvanix-20140630\) \S+/\S.*)")) << ua;
}

TEST_F(ConfTest, InitSetsUpHostAndAnEmptyUser) {
  Init("127.0.0.1:18080");
  EXPECT_EQ(UP_HOST, "http://127.0.0.1:18080");
  EXPECT_EQ(rpc::v1::UserAgent(), formatUserAgent(""));
  // Without a host the base URL stays as it was.
  Init();
  EXPECT_EQ(UP_HOST, "http://127.0.0.1:18080");
}

}  // namespace
}  // namespace api::conf
