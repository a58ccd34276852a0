/*
 * Runs Main against files in a fresh temporary folder for each test and checks its status, its
 * output, its error text and the files left behind. Put and Get write and read files in binary
 * mode, and View passes the platform's path style. The fixture's At builds paths, and Files lists
 * the folder sorted. The cases cover a single twin, each error path, help, an unwritable page and
 * a mixed folder, and a last test checks the path helpers without touching the file system.
 */
#include "view/view_main.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/source_files.h"
#include "testing/temp_dir.h"

namespace view {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as given, so a twin matches its golden file exactly on every
// platform.
void Put(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

std::string Get(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Paths joined as the program joins them on this platform, like the
// file system's own paths that the tests build with At().
#ifdef _WIN32
constexpr bool kWindowsPaths = true;
#else
constexpr bool kWindowsPaths = false;
#endif

Outcome View(std::vector<std::string> args) { return Main(args, kWindowsPaths); }

class ViewMainTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing_support::MakeTempDir("korvanix-view-"); }
  // Removes the whole folder, together with any pages the test wrote.
  void TearDown() override { fs::remove_all(dir_); }
  // Built with the platform's own separator. This matches how the program joins a folder and a
  // name, because kWindowsPaths follows the platform.
  std::string At(std::string_view name) const { return (fs::path(dir_) / name).string(); }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    // Sorted because directory order is unspecified.
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string dir_;
};

TEST_F(ViewMainTest, AReportsPageBesideItsTwin) {
  const std::string twin = At("korvanix.result.G0ldenRun-Id_001.json");
  Put(twin, testing_support::ReadSourceFile("src/tool/run/testdata/golden_run.json"));
  const Outcome o = View({twin});
  EXPECT_EQ(o.status, 0) << o.err;
  // The page's path keeps the twin's folder and swaps .json for .html.
  EXPECT_EQ(o.out, At("korvanix.result.G0ldenRun-Id_001.html") + "\n");
  EXPECT_TRUE(o.err.empty());
  EXPECT_NE(Get(At("korvanix.result.G0ldenRun-Id_001.html")).find("data-code=\"bufferbloat\""), std::string::npos);
}

TEST_F(ViewMainTest, ErrorsNameTheFileAndWriteNothing) {
  // A truncated JSON document and one with a foreign schema exercise the two parse failures.
  Put(At("notjson.json"), "{\"schema\": ");
  Put(At("other.json"), "{\"schema\": \"something-else/1\"}");
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{}, 2, "korvanix-view: name a report"},
      {{At("a.json"), At("b.json")}, 2, "korvanix-view: one FILE.json or DIR, not 2"},
      {{"-x"}, 2, "korvanix-view: unknown option -x"},
      {{At("missing.json")}, 2, "korvanix-view: " + At("missing.json") + ": cannot read: No such file"},
      {{At("notjson.json")}, 2, "korvanix-view: " + At("notjson.json") + ": not JSON"},
      {{At("other.json")}, 2, "korvanix-view: " + At("other.json") + ": not a report: schema is not korvanix-report/1"},
      {{dir_}, 2, "korvanix-view: " + dir_ + ": no report in this folder"},
  };
  for (const auto& c : cases) {
    const Outcome o = View(c.args);
    EXPECT_EQ(o.status, c.status) << c.err;
    // rfind(prefix, 0) == 0 tests that the error text starts with the expected words, so the rest
    // of the message may vary.
    EXPECT_EQ(o.err.rfind(c.err, 0), 0u) << o.err;
    EXPECT_TRUE(o.out.empty()) << o.out;
  }
  // After all the error cases, no page has been written into the folder.
  EXPECT_EQ(Files(), (std::vector<std::string>{"notjson.json", "other.json"}));
}

TEST_F(ViewMainTest, HelpPrintsTheUsage) {
  const Outcome o = View({"-h"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, Usage());
  EXPECT_TRUE(o.err.empty());
}

TEST_F(ViewMainTest, APageThatCannotBeWrittenIsExitStatusOne) {
  Put(At("r.json"), testing_support::ReadSourceFile("src/tool/report/testdata/golden_report.json"));
  // A folder where the page should go makes the write fail, which gives status 1 and an error
  // naming the page.
  fs::create_directory(At("r.html"));  // nothing can take a folder's place
  const Outcome o = View({At("r.json")});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err.rfind("korvanix-view: " + At("r.html") + ": ", 0), 0u) << o.err;
  EXPECT_TRUE(o.out.empty());
}

TEST_F(ViewMainTest, AFolderListsEveryTwinAndTheBrokenOnes) {
  Put(At("korvanix.result.G0ldenRun-Id_001.json"),
      testing_support::ReadSourceFile("src/tool/run/testdata/golden_run.json"));
  Put(At("korvanix.result.AAAAAAAAAAAAAAAA.json"),
      testing_support::ReadSourceFile("src/tool/report/testdata/golden_report.json"));
  // Two files with twin names fail to parse, one truncated and one an array, and must show as
  // broken rows. The two other names do not match the twin pattern and stay untouched.
  Put(At("korvanix.result.broken.json"), "{\"schema\": \"korvanix-report/1\", ");
  Put(At("korvanix.result.other.json"), "[]");
  Put(At("notes.json"), "{}");  // not a twin's name: left alone
  Put(At("korvanix.result.X.txt"), "text report");
  const Outcome o = View({dir_});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, At("index.html") + "\n");
  // Only the two readable twins get pages. Broken twins get none.
  EXPECT_EQ(Files(),
            (std::vector<std::string>{"index.html", "korvanix.result.AAAAAAAAAAAAAAAA.html",
                                      "korvanix.result.AAAAAAAAAAAAAAAA.json", "korvanix.result.G0ldenRun-Id_001.html",
                                      "korvanix.result.G0ldenRun-Id_001.json", "korvanix.result.X.txt",
                                      "korvanix.result.broken.json", "korvanix.result.other.json", "notes.json"}));
  const std::string index = Get(At("index.html"));
  // Newest first, then the broken ones.
  const size_t run = index.find("<a href=\"korvanix.result.G0ldenRun-Id_001.html\">G0ldenRun-Id_001</a>");
  const size_t report = index.find("<a href=\"korvanix.result.AAAAAAAAAAAAAAAA.html\">");
  const size_t broken = index.find("data-file=\"korvanix.result.broken.json\"");
  const size_t other = index.find("data-file=\"korvanix.result.other.json\"");
  ASSERT_NE(run, std::string::npos);
  ASSERT_NE(report, std::string::npos);
  ASSERT_NE(broken, std::string::npos);
  ASSERT_NE(other, std::string::npos);
  // The golden run must come before the golden report, and both before the broken rows.
  EXPECT_LT(run, report);
  EXPECT_LT(report, broken);
  // The array's row carries ReadTwin's "not a report" message.
  EXPECT_NE(index.find("not a report", other), std::string::npos);
}

TEST(ViewPaths, PagePathsAndJoinsKeepTheFormGiven) {
  EXPECT_EQ(PagePathFor("korvanix.result.X.json"), "korvanix.result.X.html");
  EXPECT_EQ(PagePathFor("/abs/dir.json/r.json"), "/abs/dir.json/r.html");
  EXPECT_EQ(PagePathFor("C:\\Users\\s\\r.json"), "C:\\Users\\s\\r.html");
  EXPECT_EQ(PagePathFor("report.txt"), "report.txt.html");
  EXPECT_EQ(PagePathFor(".json"), ".json.html");
  const struct {
    const char* dir;
    bool windows;
    const char* joined;
  } cases[] = {
      {"reports", false, "reports/index.html"},           {"/var/reports/", false, "/var/reports/index.html"},
      {"dir\\name", false, "dir\\name/index.html"},       {"C:\\reports", true, "C:\\reports\\index.html"},
      {"C:\\reports\\", true, "C:\\reports\\index.html"}, {"Z:/tmp/reports", true, "Z:/tmp/reports/index.html"},
      {"reports", true, "reports\\index.html"},           {"C:", true, "C:index.html"},
  };
  // With windows false, '/' is used even after a backslash. A trailing separator or a bare drive
  // gets no separator added, and a Windows dir written only with '/' keeps '/'.
  for (const auto& c : cases) EXPECT_EQ(JoinPath(c.dir, "index.html", c.windows), c.joined) << c.dir;
  EXPECT_TRUE(IsTwinName("korvanix.result.AbC.json"));
  // An empty middle, an extension after .json and an extra leading character each fail the name
  // test.
  EXPECT_FALSE(IsTwinName("korvanix.result..json"));
  EXPECT_FALSE(IsTwinName("korvanix.result.AbC.json.bak"));
  EXPECT_FALSE(IsTwinName("xkorvanix.result.AbC.json"));
}

}  // namespace
}  // namespace view
