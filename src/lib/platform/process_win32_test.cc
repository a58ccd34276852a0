#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/random_id.h"
#include "base/win32_util.h"
#include "platform/process.h"
#include "platform/running_programs.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// A folder with copies of the stand-in command (built beside this test
// program) under the names a test needs, each following a script.
class StandIns {
 public:
  StandIns() : dir_(fs::temp_directory_path() / ("korvanix-proc-" + base::RandomId())) { fs::create_directories(dir_); }
  ~StandIns() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Installs `name` (with its extension) following `script`.
  fs::path Add(const std::string& name, const std::string& script, const fs::path& where = {}) {
    const fs::path dir = where.empty() ? dir_ : where;
    fs::create_directories(dir);
    fs::copy_file(StandinExe(), dir / name, fs::copy_options::overwrite_existing);
    std::ofstream(dir / (fs::path(name).stem().string() + ".script"), std::ios::binary) << script;
    return dir / name;
  }
  const fs::path& dir() const { return dir_; }

 private:
  static fs::path StandinExe() {
    wchar_t self[MAX_PATH];
    DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::path(std::wstring(self, n)).parent_path() / "korvanix_standin.exe";
  }
  fs::path dir_;
};

// Sets PATH for one test.
class ScopedPath {
 public:
  explicit ScopedPath(const std::wstring& value) {
    wchar_t buf[32768];
    DWORD n = ::GetEnvironmentVariableW(L"PATH", buf, 32768);
    saved_.assign(buf, n);
    ::SetEnvironmentVariableW(L"PATH", value.c_str());
  }
  ~ScopedPath() { ::SetEnvironmentVariableW(L"PATH", saved_.c_str()); }

 private:
  std::wstring saved_;
};

TEST(RunProcessWin32, EachArgumentArrivesAsOneWord) {
  StandIns s;
  const std::string exe = s.Add("echoargs.exe", "args\n").string();
  const std::vector<std::vector<std::string>> cases = {
      {"-d", "-w", "3", "-h", "20", "example.com"},
      {"a b", "", "tab\there", "say \"hi\"", "\""},
      {"a\\\"b", "dir\\ x\\", "\\\\server\\share\\", "end\\"},
      {"%PATH%", "a&b|c", "^", "<x>"},  // no shell: nothing is expanded or redirected
      {"\xE4\xBD\xA0\xE5\xA5\xBD", "caf\xC3\xA9 x"},
      {},
  };
  for (const auto& args : cases) {
    ProcessResult r = RunProcess(exe, args);
    ASSERT_TRUE(r.err.ok()) << r.err.message();
    EXPECT_EQ(nlohmann::json::parse(r.output).get<std::vector<std::string>>(), args) << r.output;
  }
}

TEST(RunProcessWin32, OutputOfBothStreamsInOrderAndExitStatus) {
  StandIns s;
  const struct {
    std::string script;
    std::string output;
    std::string err;
  } cases[] = {
      {"out " + Hex("hello\r\n"), "hello\r\n", ""},
      {"", "", ""},
      {"out " + Hex("1\r\n") + "\nerr " + Hex("2\r\n") + "\nout " + Hex("3\r\n") + "\nerr " + Hex("4\r\n"),
       "1\r\n2\r\n3\r\n4\r\n", ""},
      {"out " + Hex("\xC4\xE3 no reply") + "\nexit 1", "\xC4\xE3 no reply", "exit status 1"},
      {"err " + Hex("bad") + "\nexit 3", "bad", "exit status 3"},
      {"exit 4294967295", "", "exit status 4294967295"},  // -1 as Windows reports it
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string exe = s.Add("cmd" + std::to_string(i++) + ".exe", c.script).string();
    ProcessResult r = RunProcess(exe, {});
    EXPECT_EQ(r.output, c.output) << c.script;
    EXPECT_EQ(r.err.message(), c.err) << c.script;
  }
}

TEST(RunProcessWin32, LargeOutputDoesNotStall) {
  StandIns s;
  // Far more than a pipe holds: the reader must drain while the child writes.
  std::string chunk(64 * 1024, 'z');
  std::string script;
  for (int i = 0; i < 16; ++i) script += "out " + Hex(chunk) + "\n";
  ProcessResult r = RunProcess(s.Add("big.exe", script).string(), {});
  ASSERT_TRUE(r.err.ok()) << r.err.message();
  EXPECT_EQ(r.output.size(), 16u * chunk.size());
}

TEST(RunProcessWin32, LooksUpProgramsOnPathOnly) {
  StandIns s;
  s.Add("korvanix-found.exe", "out " + Hex("found") + "\n", s.dir() / "bin");
  s.Add("korvanix-planted.exe", "out " + Hex("planted") + "\n", s.dir() / "cwd");
  std::ofstream(s.dir() / "bin" / "korvanix-script.bat") << "@echo script\r\n";

  ScopedPath path(L"C:\\korvanix-no-such-dir;" + (s.dir() / "bin").wstring());
  wchar_t cwd[MAX_PATH];
  DWORD n = ::GetCurrentDirectoryW(MAX_PATH, cwd);
  ::SetCurrentDirectoryW((s.dir() / "cwd").c_str());

  ProcessResult found = RunProcess("korvanix-found", {});
  // A program in the current folder is not run unless PATH names the folder.
  ProcessResult planted = RunProcess("korvanix-planted", {});
  // Batch files would be read by cmd.exe's rules: never run.
  ProcessResult script = RunProcess("korvanix-script", {});
  ProcessResult missing = RunProcess("korvanix-no-such-program", {"x"});
  ::SetCurrentDirectoryW(std::wstring(cwd, n).c_str());

  EXPECT_TRUE(found.err.ok()) << found.err.message();
  EXPECT_EQ(found.output, "found");
  for (const ProcessResult* r : {&planted, &script}) {
    EXPECT_TRUE(r->err.failed());
    EXPECT_EQ(r->output, "");
  }
  EXPECT_EQ(missing.err.message(), "cannot start \"korvanix-no-such-program\": executable file not found in %PATH%");
  EXPECT_EQ(missing.output, "");
}

// A run that ends early (watchdog, interrupt) ends the command it waits on.
TEST(RunProcessWin32, KillRunningProgramsEndsAHungProgram) {
  StandIns s;
  const std::string exe = s.Add("hung.exe", "sleep 600000\n").string();
  auto hung = std::async(std::launch::async, [&] { return RunProcess(exe, {}); });
  // Repeated until it lands: the program may not have started (and
  // registered) yet when the first kill goes out.
  while (hung.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) KillRunningPrograms();
  ProcessResult r = hung.get();
  EXPECT_EQ(r.err.message(), "exit status 1");
}

}  // namespace
}  // namespace platform
