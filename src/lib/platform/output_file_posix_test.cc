#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/output_file.h"
#include "platform/output_file_test_util.h"
#include "platform/partial_outputs.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// The umask of each test is 022 unless it says otherwise.
class OutputFileTest : public OutputFolderTest {
 protected:
  void SetUp() override {
    OutputFolderTest::SetUp();
    old_umask_ = umask(022);
  }
  void TearDown() override {
    umask(old_umask_);
    OutputFolderTest::TearDown();
  }

  mode_t old_umask_ = 0;
};

TEST_F(OutputFileTest, CommitPutsTheWholeFileInPlaceWithoutExecuteBits) {
  const std::string path = Path("out.bin");
  {
    std::ofstream(path) << "old content that is longer";
    chmod(path.c_str(), 0755);
  }
  auto f = OutputFile::Create(path);
  ASSERT_TRUE(f.ok()) << f.error().message();
  ASSERT_TRUE((*f)->Write("new ").ok());
  // Nothing is visible at the path until the commit.
  EXPECT_EQ(Read(path), "old content that is longer");
  ASSERT_TRUE((*f)->Write(std::string("con\0tent", 8)).ok());
  ASSERT_TRUE((*f)->Commit().ok());
  EXPECT_EQ(Read(path), std::string("new con\0tent", 12));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // 0666 under umask 022
  EXPECT_EQ(Names(), std::vector<std::string>{"out.bin"});
}

// The report and a saved download get 0666 as the umask narrows it, whatever
// the file they replace had: rows with no bit masked tell 0666 from a fixed
// 0644.
TEST_F(OutputFileTest, NewFileModeIs0666NarrowedByTheUmask) {
  const struct {
    mode_t umask;
    mode_t want;
  } cases[] = {{022, 0644}, {0, 0666}, {077, 0600}, {002, 0664}};
  const std::string path = Path("korvanix.result.x.txt");
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << "umask " << c.umask);
    std::ofstream(path) << "old";
    ASSERT_EQ(chmod(path.c_str(), 0700), 0);
    umask(c.umask);
    ASSERT_TRUE(WriteFileAtomic(path, "report").ok());
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.want);
  }
}

// A write that fails half-way (a full disk, here the file size limit, which
// binds root too) leaves the old report and no temporary file. In a child
// process, as the limit is the whole process's.
TEST_F(OutputFileTest, FailedWriteLeavesTheOldFileAndNoTemporary) {
  const std::string path = Path("korvanix.result.x.txt");
  std::ofstream(path) << "old report";
  EXPECT_EXIT(
      {
        signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
        struct rlimit lim;
        getrlimit(RLIMIT_FSIZE, &lim);
        lim.rlim_cur = 4096;
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(2);
        base::Error err = WriteFileAtomic(path, std::string(100000, 'n'));
        if (err.ok()) _exit(3);
        if (err.message().rfind("write " + path + ": ", 0) != 0) {
          fprintf(stderr, "error: %s\n", err.message().c_str());
          _exit(4);
        }
        _exit(0);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(Read(path), "old report");
  EXPECT_EQ(Names(), std::vector<std::string>{"korvanix.result.x.txt"});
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
  const std::string path = Path(std::string(250, 'n'));
  auto f = OutputFile::Create(path);
  ASSERT_TRUE(f.ok()) << f.error().message();
  ASSERT_TRUE((*f)->Write("x").ok());
  ASSERT_TRUE((*f)->Commit().ok());
  EXPECT_EQ(Read(path), "x");
}

// An early end (time limit, Ctrl-C) ends the process without destructors;
// the finisher removes the partial file first. Run in a child process, as
// the removal also refuses new outputs for the rest of the process.
TEST_F(OutputFileTest, EarlyEndRemovesThePartialFile) {
  const std::string path = Path("big.bin");
  EXPECT_EXIT(
      {
        auto f = OutputFile::Create(path);
        if (!f.ok() || !(*f)->Write("partial").ok() || Names().size() != 1) _exit(3);
        RemovePartialOutputs();
        // Nothing new once the process is ending.
        if (OutputFile::Create(Path("later.bin")).ok()) _exit(4);
        _exit(Names().empty() ? 0 : 5);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_TRUE(Names().empty());
}

// In a sticky, world-writable folder (/tmp), a link is followed only when it
// belongs to the user or to the folder's owner, as the kernel's protected
// symlinks rule has it; a link planted by anyone else may aim at a device.
TEST_F(OutputFileTest, LinksInASharedFolderAreFollowedOnlyWhenTrusted) {
  if (geteuid() != 0) GTEST_SKIP() << "making a link of another user needs root";
  const fs::path shared = dir_ / "shared";
  fs::create_directory(shared);
  chmod(shared.c_str(), 01777);
  const std::string target = Path("target.txt");
  std::ofstream(target) << "victim";
  const std::string fifo = Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);

  const std::string foreign = (shared / "foreign").string();
  ASSERT_EQ(symlink(fifo.c_str(), foreign.c_str()), 0);
  ASSERT_EQ(lchown(foreign.c_str(), 65534, 65534), 0);
  auto refused = OutputFile::Create(foreign);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message().find("not followed"), std::string::npos) << refused.error().message();

  // The user's own link is followed (a device or pipe is written directly).
  const std::string own = (shared / "own").string();
  ASSERT_EQ(symlink(fifo.c_str(), own.c_str()), 0);
  auto f = OutputFile::Create(own);
  ASSERT_TRUE(f.ok()) << f.error().message();
  ASSERT_TRUE((*f)->Write("through").ok());
  ASSERT_TRUE((*f)->Commit().ok());
  char buf[16] = {};
  EXPECT_EQ(read(reader, buf, sizeof buf), 7);
  close(reader);

  // Outside a shared folder another user's link is no concern of this rule.
  chmod(shared.c_str(), 0755);
  const std::string to_file = (shared / "to-file").string();
  ASSERT_EQ(symlink(target.c_str(), to_file.c_str()), 0);
  ASSERT_EQ(lchown(to_file.c_str(), 65534, 65534), 0);
  EXPECT_TRUE(OutputFile::Create(to_file).ok());
  EXPECT_EQ(Read(target), "victim");
}

}  // namespace
}  // namespace platform
