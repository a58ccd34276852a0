#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "probes/command_batch.h"
#include "probes/command_runner.h"
#include "probes/run_context_test_util.h"
#include "report/render_text.h"
#include "testing/temp_dir.h"

namespace probes {
namespace {

// One run for the whole file: each test looks only at what it added.
TestRun& TheRun() {
  static TestRun* run = new TestRun;
  return *run;
}

size_t Findings() { return TheRun().Snapshot().entries.size(); }

// The text of the findings recorded since the first `before` ones, as a
// report taken now shows them.
std::string Since(size_t before) {
  record::Record r = TheRun().Snapshot();
  r.entries.erase(r.entries.begin(), r.entries.begin() + static_cast<std::ptrdiff_t>(before));
  return report::RenderText(r);
}

// What a call recorded, as text.
template <typename F>
std::string Appended(F&& run) {
  size_t before = Findings();
  run();
  return Since(before);
}

// The command line of a section: its banner and "Command => ...".
std::string Head(record::Section section, const std::string& cmd, const std::vector<std::string>& args) {
  std::string head = report::Banner(record::SectionTitle(section)) + "\nCommand => " + cmd + " ";
  for (size_t i = 0; i < args.size(); ++i) head += (i > 0 ? " " : "") + args[i];
  return head;
}

// The same commands side by side write exactly what one after another write.
TEST(RunCommandsSideBySide, WritesWhatOneAfterAnotherWrites) {
  const std::vector<CmdSpec> cmds = {
      {record::Section::kPing, "sh", {"-c", "echo reply from 127.0.0.1"}},
      {record::Section::kPing, "sh", {"-c", "echo; echo no reply; exit 1"}},
      {record::Section::kPing, "korvanix-no-such-cmd", {"-c", "5", "h"}},
      {record::Section::kTraceroute, "sh", {"-c", "printf '\\304\\343\\272\\303' >&2"}},
      {record::Section::kDig, "true", {}},
  };
  const std::string one_by_one = Appended([&] {
    for (const CmdSpec& c : cmds) doCmdTest(TheRun().ctx, c.section, c.cmdname, c.arg);
  });
  const size_t before = Findings();
  const std::string side_by_side = Appended([&] { RunCommandsSideBySide(TheRun().ctx, cmds); });
  EXPECT_EQ(side_by_side, one_by_one);
  const record::Record r = TheRun().Snapshot();
  for (size_t i = before; i < r.entries.size(); ++i) EXPECT_TRUE(std::get<record::Command>(r.entries[i]).done);
}

// Commands that end in the reverse of their order: each waits, through a
// FIFO, for the one after it to have printed. One after another they could
// not end at all (the `timeout` only bounds a broken run).
TEST(RunCommandsSideBySide, SectionsKeepTheListOrderWhenCommandsEndInReverse) {
  const std::string dir = testing_support::MakeTempDir("korvanix-batch-");
  const int n = 4;
  std::vector<CmdSpec> cmds;
  std::string want;
  for (int i = 0; i < n; ++i) {
    const std::string fifo = dir + "/f" + std::to_string(i);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string script;
    if (i + 1 < n) script += "timeout 30 cat " + fifo + " && ";
    script += "echo out " + std::to_string(i);
    if (i > 0) script += " && echo go > " + dir + "/f" + std::to_string(i - 1);
    cmds.push_back({record::Section::kPing, "sh", {"-c", script}});
    want += report::Banner("PING") + "\nCommand => sh -c " + script;
    want += (i + 1 < n ? "\ngo\nout " : "\nout ") + std::to_string(i) + "\n\n\n";
  }
  EXPECT_EQ(Appended([&] { RunCommandsSideBySide(TheRun().ctx, cmds); }), want);
  std::filesystem::remove_all(dir);
}

// While a command runs, a report taken now shows every command's opening and
// every result that came in, in list order.
TEST(RunCommandsSideBySide, HeldBackSectionsAreThereForAnEarlyEnd) {
  const std::string dir = testing_support::MakeTempDir("korvanix-batch-");
  const std::string gate = dir + "/gate";
  ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
  const std::vector<CmdSpec> cmds = {
      {record::Section::kPing, "sh", {"-c", "timeout 30 cat " + gate}},
      {record::Section::kDig, "sh", {"-c", "echo answer"}},
  };
  const std::string head0 = Head(record::Section::kPing, "sh", cmds[0].arg);
  const std::string dig = Head(record::Section::kDig, "sh", cmds[1].arg) + "\nanswer\n\n\n";

  size_t before = Findings();
  auto batch = std::async(std::launch::async, [&] { RunCommandsSideBySide(TheRun().ctx, cmds); });
  // The second command's result arrives while the first still waits.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (Since(before) != head0 + dig) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << Since(before);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  {
    FILE* f = std::fopen(gate.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("done\n", f);
    std::fclose(f);
  }
  batch.get();
  EXPECT_EQ(Since(before), head0 + "\ndone\n\n\n" + dig);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace probes
