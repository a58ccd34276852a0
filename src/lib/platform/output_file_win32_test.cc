/*
 * Windows tests of OutputFile, run in OutputFolderTest's fresh folder: a replaced file changes
 * only at Commit and keeps its bytes unchanged, paths that cannot be written fail with an error
 * naming the path, and the NUL device is written directly instead of through a temporary file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/output_file.h"
#include "platform/output_file_test_util.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

using OutputFileWin32Test = OutputFolderTest;

TEST_F(OutputFileWin32Test, CommitReplacesTheFileWholeAndBinary) {
  const std::string path = Path("out.bin");
  std::ofstream(path) << "old content that is longer";
  auto f = OutputFile::Create(path);
  ASSERT_TRUE(f.ok()) << f.error().message();
  ASSERT_TRUE((*f)->Write("new\n").ok());
  // Writes go to the temporary file beside the target, so the target still holds its old content.
  EXPECT_EQ(Read(path), "old content that is longer");  // nothing visible before the commit
  ASSERT_TRUE((*f)->Write(std::string("con\0tent\r\n", 10)).ok());
  ASSERT_TRUE((*f)->Commit().ok());
  EXPECT_EQ(Read(path), std::string("new\ncon\0tent\r\n", 14));  // no line-end translation
  EXPECT_EQ(Names(), std::vector<std::string>{"out.bin"});
}

TEST_F(OutputFileWin32Test, PathsThatCannotBeWrittenNameThePath) {
  // Each path fails at a different check: the missing folder when the temporary file is created,
  // the folder itself at the directory check, and the empty path before any file call.
  for (const std::string& path : {Path("missing-dir\\out.bin"), dir_.string(), std::string()}) {
    auto f = OutputFile::Create(path);
    ASSERT_FALSE(f.ok()) << path;
    EXPECT_EQ(f.error().message().rfind("open " + path + ": ", 0), 0u) << f.error().message();
  }
  EXPECT_TRUE(Names().empty());
}

TEST_F(OutputFileWin32Test, TheNulDeviceIsWrittenThroughNotReplaced) {
  auto f = OutputFile::Create("NUL");
  ASSERT_TRUE(f.ok()) << f.error().message();
  ASSERT_TRUE((*f)->Write("discarded").ok());
  ASSERT_TRUE((*f)->Commit().ok());
  // Commit on a device only closes the handle, so no regular file named NUL appears.
  EXPECT_FALSE(fs::is_regular_file("NUL"));
}

}  // namespace
}  // namespace platform
