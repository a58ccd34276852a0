#include "platform/output_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/output_file_test_util.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

using WriteFileAtomicTest = OutputFolderTest;
using OutputFileDiscardTest = OutputFolderTest;

// A file dropped without Commit (a failed download) leaves an existing file
// as it was and creates nothing where there was nothing.
TEST_F(OutputFileDiscardTest, DiscardedFileLeavesThePathAsItWas) {
  const std::string existing = Path("kept.txt");
  std::ofstream(existing) << "keep me";
  for (const std::string& path : {existing, Path("never.txt")}) {
    auto f = OutputFile::Create(path);
    ASSERT_TRUE(f.ok()) << f.error().message();
    ASSERT_TRUE((*f)->Write("partial").ok());
    f->reset();
  }
  EXPECT_EQ(Read(existing), "keep me");
  EXPECT_EQ(Names(), std::vector<std::string>{"kept.txt"});
}

// Whatever happens, the folder afterwards holds the report's name with the
// old or the whole new content, or nothing when there was nothing: never a
// temporary file beside it.
TEST_F(WriteFileAtomicTest, ThePathHoldsTheOldOrTheWholeNewContent) {
  // Line ends of both kinds, a NUL byte and UTF-8 land unchanged: no
  // text-mode translation on any platform. Long enough to take several
  // writes on a pipe-sized buffer.
  const std::string report = std::string("a\r\nb\nc\0d \xE4\xBD\xA0\r\n", 14) + std::string(100000, 'x');
  const struct {
    const char* name;
    std::string file;  // relative to the folder
    std::optional<std::string> before;
    std::string content;
    bool ok;
  } cases[] = {
      {"a new file", "r.txt", std::nullopt, report, true},
      {"a longer file is replaced whole", "r.txt", std::string(200000, 'o'), "short", true},
      {"empty content empties the file", "r.txt", "old", "", true},
      {"a missing folder fails", "missing/r.txt", std::nullopt, report, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const std::string path = (dir_ / fs::path(c.file)).string();
    if (c.before) std::ofstream(path, std::ios::binary) << *c.before;

    base::Error err = WriteFileAtomic(path, c.content);

    EXPECT_EQ(err.ok(), c.ok) << err.message();
    if (!c.ok) {
      EXPECT_EQ(err.message().rfind("open " + path + ": ", 0), 0u) << err.message();
    }
    const bool exists = c.ok || c.before.has_value();
    EXPECT_EQ(Names(), exists ? std::vector<std::string>{c.file} : std::vector<std::string>{});
    if (exists) {
      EXPECT_EQ(Read(path), c.ok ? c.content : *c.before);
    }
  }
}

}  // namespace
}  // namespace platform
