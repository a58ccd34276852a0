#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "platform/process.h"
#include "platform/running_programs.h"

namespace platform {
namespace {

ProcessResult Sh(const std::string& script, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"-c", script, "sh"};
  args.insert(args.end(), extra.begin(), extra.end());
  return RunProcess("sh", args);
}

TEST(RunProcess, OutputAndExitStatus) {
  const struct {
    std::string script;
    std::string output;
    std::string err;  // "" for success
  } cases[] = {
      {"echo hello", "hello\n", ""},
      {"true", "", ""},
      {"echo out; echo err >&2; exit 1", "out\nerr\n", "exit status 1"},
      {"exit 255", "", "exit status 255"},
      // Both streams share one pipe, so the bytes stay in write order.
      {"echo 1; echo 2 >&2; echo 3; echo 4 >&2; echo 5", "1\n2\n3\n4\n5\n", ""},
      {"printf 'no newline'; exit 3", "no newline", "exit status 3"},
      // Standard input is empty: a command reading it does not wait.
      {"cat; echo done", "done\n", ""},
  };
  for (const auto& c : cases) {
    ProcessResult r = Sh(c.script);
    EXPECT_EQ(r.output, c.output) << c.script;
    EXPECT_EQ(r.err.message(), c.err) << c.script;
  }
}

TEST(RunProcess, EachArgumentIsOneWordWithoutAShell) {
  ProcessResult r = Sh("printf '[%s]' \"$@\"", {"a b", "", "*", "$HOME;echo x", "'\"", "\xC4\xE3"});
  ASSERT_TRUE(r.err.ok()) << r.err.message();
  EXPECT_EQ(r.output, "[a b][][*][$HOME;echo x]['\"][\xC4\xE3]");
}

TEST(RunProcess, StartFailures) {
  ProcessResult missing = RunProcess("korvanix-no-such-program", {"x"});
  EXPECT_TRUE(missing.err.failed());
  EXPECT_EQ(missing.err.message(), "cannot start \"korvanix-no-such-program\": executable file not found in $PATH");
  EXPECT_EQ(missing.output, "");

  ProcessResult bad_path = RunProcess("/nonexistent/dir/prog", {});
  EXPECT_NE(bad_path.err.message().find("/nonexistent/dir/prog"), std::string::npos) << bad_path.err.message();

  // A file that exists but may not be run.
  char path[] = "/tmp/korvanix-noexec-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "#!/bin/sh\necho hi\n", 18), 18);
  close(fd);
  ProcessResult noexec = RunProcess(path, {});
  unlink(path);
  EXPECT_TRUE(noexec.err.failed());
  EXPECT_EQ(noexec.output, "");
}

TEST(RunProcess, HugeOutputArrivesWhole) {
  ProcessResult r = Sh("head -c 50000000 /dev/zero; echo tail >&2");
  ASSERT_TRUE(r.err.ok()) << r.err.message();
  ASSERT_EQ(r.output.size(), 50000000u + 5);
  EXPECT_EQ(r.output.substr(r.output.size() - 5), "tail\n");
}

TEST(RunProcess, SignalEndingTheChildIsAnError) {
  ProcessResult r = Sh("echo before; kill -TERM $$; echo after");
  EXPECT_EQ(r.output, "before\n");
  EXPECT_EQ(r.err.message(), "signal: terminated");
}

// The run driver blocks SIGINT/SIGTERM in every thread and takes them with
// sigwait; Ctrl-C must still reach the child (ping, traceroute).
TEST(RunProcess, ChildGetsCleanSignalMaskAndDefaultHandlers) {
  sigset_t set, old_mask;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &set, &old_mask), 0);
  struct sigaction ign {
  }, old_pipe{};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, &old_pipe);

  // The child signals itself: with the parent's mask it would live on.
  ProcessResult interrupted = Sh("kill -INT $$; echo survived");
  // A shell reports blocked ("SigBlk") and ignored ("SigIgn") signal sets.
  ProcessResult status = RunProcess("grep", {"-E", "^Sig(Blk|Ign)", "/proc/self/status"});

  sigaction(SIGPIPE, &old_pipe, nullptr);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);

  EXPECT_EQ(interrupted.err.message(), "signal: interrupt");
  EXPECT_EQ(interrupted.output, "");
  ASSERT_TRUE(status.err.ok()) << status.err.message();
  // Nothing blocked; none of the classic signals ignored (signals 1 to 31; the C library's
  // own real-time signals above 31 are its business).
  unsigned long long blocked = ~0ull, ignored = ~0ull;
  ASSERT_EQ(std::sscanf(status.output.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx", &blocked, &ignored), 2) << status.output;
  EXPECT_EQ(blocked, 0u) << status.output;
  EXPECT_EQ(ignored & 0x7FFFFFFFull, 0u) << status.output;
}

TEST(RunProcess, InheritsOnlyTheStandardDescriptors) {
  // A descriptor opened without close-on-exec, as a library might leave one.
  int leaked = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  ProcessResult r = RunProcess("ls", {"/proc/self/fd"});
  close(leaked);
  ASSERT_TRUE(r.err.ok()) << r.err.message();
  // 0, 1, 2 and the directory that ls itself opened to list them.
  EXPECT_EQ(r.output, "0\n1\n2\n3\n");
}

// A run that ends early (watchdog, interrupt) kills the command it is
// waiting on, grandchildren holding the output pipe aside.
TEST(RunProcess, KillRunningProgramsEndsAHungProgram) {
  auto hung = std::async(std::launch::async, [] { return RunProcess("sleep", {"600"}); });
  // The kill is repeated until it lands: the program may not have started
  // (and registered) yet when the first one is sent.
  while (hung.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) KillRunningPrograms();
  ProcessResult r = hung.get();
  EXPECT_EQ(r.err.message(), "signal: killed");
}

// At the end of the run no program may outlive it, also one that a thread
// starts just after the kill went out. (In a child process: the registry
// stays closed for good.)
TEST(RunProcessDeathTest, AfterTheKillForGoodEveryNewProgramIsKilledAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        KillRunningProgramsForGood();
        ProcessResult r = RunProcess("sleep", {"600"});
        std::_Exit(r.err.message() == "signal: killed" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace platform
