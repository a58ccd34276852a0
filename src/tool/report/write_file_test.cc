#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/random_id.h"
#include "report/finish.h"

namespace report {
namespace {

namespace fs = std::filesystem;

class WriteFileAtomicTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("korvanix-write-" + base::RandomId());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    return names;
  }

  fs::path dir_;
};

TEST_F(WriteFileAtomicTest, WritesTheBytesExactlyAndReplacesAnEarlierFile) {
  const std::string path = (dir_ / "korvanix.result.x.txt").string();
  // Line ends of both kinds, a NUL byte and UTF-8 must land unchanged: no
  // text-mode translation on any platform.
  const std::string first = std::string("a\r\nb\nc\0d \xE4\xBD\xA0\r\n", 14) + std::string(100000, 'x');
  ASSERT_TRUE(WriteFileAtomic(path, first).ok());
  EXPECT_EQ(Slurp(path), first);

  ASSERT_TRUE(WriteFileAtomic(path, "short").ok());
  // Replaced whole (no tail of the longer file), and no temporary file left.
  EXPECT_EQ(Slurp(path), "short");
  EXPECT_EQ(Names(), std::vector<std::string>{"korvanix.result.x.txt"});
}

TEST_F(WriteFileAtomicTest, AMissingFolderFailsNamingThePathAndLeavesNothing) {
  const std::string path = (dir_ / "missing" / "r.txt").string();
  base::Error err = WriteFileAtomic(path, "text");
  ASSERT_TRUE(err.failed());
  EXPECT_EQ(err.message().rfind("open " + path + ": ", 0), 0u) << err.message();
  EXPECT_TRUE(Names().empty());
}

}  // namespace
}  // namespace report
