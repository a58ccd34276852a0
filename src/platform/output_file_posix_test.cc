/*
 * Tests the POSIX OutputFile. Each test gets a fresh directory from mkdtemp and runs under umask
 * 022. TearDown restores the old umask and removes the directory.
 */
#include "platform/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace platform {
namespace {

namespace fs = std::filesystem;

class OutputFileTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/korvanix-out-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // A fixed umask makes the expected file mode, 0644, hold on any machine.
    old_umask_ = umask(022);
  }
  void TearDown() override {
    umask(old_umask_);
    fs::remove_all(dir_);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // The names are sorted so comparisons do not depend on directory order. The list also shows
  // whether any temporary file was left behind.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  fs::path dir_;
  mode_t old_umask_ = 0;
};

TEST_F(OutputFileTest, CommitPutsTheWholeFileInPlaceWithoutExecuteBits) {
  const std::string path = Path("out.bin");
  {
    // The old content is longer than the new and the file is executable, so the test checks that
    // the commit leaves no old tail and no execute bits.
    std::ofstream(path) << "old content that is longer";
    chmod(path.c_str(), 0755);
  }
  auto f = OutputFile::Create(path);
  ASSERT_TRUE(f.ok()) << f.error().message();
  ASSERT_TRUE((*f)->Write("new ").ok());
  // Nothing is visible at the path until the commit.
  EXPECT_EQ(Read(path), "old content that is longer");
  // An embedded NUL, given with an explicit length, checks that writes are byte-exact.
  ASSERT_TRUE((*f)->Write(std::string("con\0tent", 8)).ok());
  ASSERT_TRUE((*f)->Commit().ok());
  EXPECT_EQ(Read(path), std::string("new con\0tent", 12));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // 0666 under umask 022
  // Only the target name remains, so the temporary file was moved into place.
  EXPECT_EQ(Names(), std::vector<std::string>{"out.bin"});
}

TEST_F(OutputFileTest, DiscardedFileLeavesThePathAsItWas) {
  const std::string existing = Path("kept.txt");
  std::ofstream(existing) << "keep me";
  for (const std::string& path : {existing, Path("never.txt")}) {
    auto f = OutputFile::Create(path);
    ASSERT_TRUE(f.ok()) << f.error().message();
    ASSERT_TRUE((*f)->Write("partial").ok());
    // Destroying the OutputFile without Commit must leave an existing file untouched and create
    // nothing at a new path.
    f->reset();  // a failed download drops the file
  }
  EXPECT_EQ(Read(existing), "keep me");
  EXPECT_EQ(Names(), std::vector<std::string>{"kept.txt"});
}

TEST_F(OutputFileTest, PathsThatCannotBeWritten) {
  const struct {
    std::string path;
    std::string want_in_error;
  } cases[] = {
      {Path("missing-dir/out.bin"), "No such file or directory"},
      {dir_.string(), "Is a directory"},
      {"", "No such file or directory"},
  };
  for (const auto& c : cases) {
    auto f = OutputFile::Create(c.path);
    ASSERT_FALSE(f.ok()) << c.path;
    EXPECT_NE(f.error().message().find(c.want_in_error), std::string::npos) << f.error().message();
  }
}

// Committing to a character device must write through it rather than replace /dev/null with a
// regular file.
TEST_F(OutputFileTest, DeviceIsWrittenThroughNotReplaced) {
  auto f = OutputFile::Create("/dev/null");
  ASSERT_TRUE(f.ok()) << f.error().message();
  ASSERT_TRUE((*f)->Write("discarded").ok());
  ASSERT_TRUE((*f)->Commit().ok());
  struct stat st;
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(OutputFileTest, VeryLongFileNameStillGetsATemporaryFile) {
  // A 250-byte name is near the usual 255-byte limit for one name, so a temporary name made by
  // lengthening the target could not be created.
  const std::string path = Path(std::string(250, 'n'));
  auto f = OutputFile::Create(path);
  ASSERT_TRUE(f.ok()) << f.error().message();
  ASSERT_TRUE((*f)->Write("x").ok());
  ASSERT_TRUE((*f)->Commit().ok());
  EXPECT_EQ(Read(path), "x");
}

}  // namespace
}  // namespace platform
