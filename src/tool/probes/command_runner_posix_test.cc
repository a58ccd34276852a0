#include <gtest/gtest.h>

#include "probes/command_runner.h"
#include "probes/run_context_test_util.h"
#include "report/render_text.h"

namespace probes {
namespace {

// The finding one call recorded.
record::Command Finding(record::Section section, const std::string& cmd, const std::vector<std::string>& args) {
  TestRun run;
  doCmdTest(run.ctx, section, cmd, args);
  return std::get<record::Command>(run.Snapshot().entries.back());
}

// Its section of the text report.
std::string SectionText(record::Section section, const std::string& cmd, const std::vector<std::string>& args) {
  record::Record one;
  one.entries.push_back(Finding(section, cmd, args));
  return report::RenderText(one);
}

TEST(DoCmdTest, FindingKeepsExitStatusAndBothOutputs) {
  record::Command ok = Finding(record::Section::kPing, "sh", {"-c", "printf '\\304\\343'; exit 0"});
  EXPECT_TRUE(ok.done);
  EXPECT_EQ(ok.exit_status, 0);
  EXPECT_EQ(ok.error, "");
  EXPECT_EQ(ok.raw_output, "\xC4\xE3");
  EXPECT_EQ(ok.output, "\xE4\xBD\xA0");
  EXPECT_LE(ok.started, ok.ended);

  record::Command failed = Finding(record::Section::kPing, "sh", {"-c", "exit 3"});
  EXPECT_EQ(failed.exit_status, 3);
  EXPECT_EQ(failed.error, "exit status 3");

  record::Command missing = Finding(record::Section::kPing, "korvanix-no-such-cmd", {});
  EXPECT_EQ(missing.exit_status, std::nullopt);
  EXPECT_NE(missing.error, "");
}

TEST(DoCmdTest, SectionLayout) {
  const std::string ping_banner = report::Banner("PING");
  const struct {
    std::string cmd;
    std::vector<std::string> args;
    std::string body;  // what follows the banner
  } cases[] = {
      // Output without a leading line break starts on a line of its own.
      {"sh",
       {"-c", "echo reply from 127.0.0.1", "ping"},
       "\nCommand => sh -c echo reply from 127.0.0.1 ping\nreply from 127.0.0.1\n\n\n"},
      // Output that starts with a line break (CR LF or LF) gets none added.
      {"sh",
       {"-c", "printf '\\r\\nPinging h\\r\\n'"},
       "\nCommand => sh -c printf '\\r\\nPinging h\\r\\n'\r\nPinging h\r\n\n\n"},
      // Exit code 1: the failure line, then the output on its own line.
      {"sh",
       {"-c", "echo; echo no reply; exit 1"},
       "\nCommand => sh -c echo; echo no reply; exit 1\nCommand Failed => exit status 1\nno reply\n\n\n"},
      {"sh",
       {"-c", "echo no reply; exit 1"},
       "\nCommand => sh -c echo no reply; exit 1\nCommand Failed => exit status 1\nno reply\n\n\n"},
      // GBK output (ni hao) is written as UTF-8; stderr is in the output too.
      {"sh",
       {"-c", "printf '\\304\\343\\272\\303' >&2"},
       "\nCommand => sh -c printf '\\304\\343\\272\\303' >&2\n\xE4\xBD\xA0\xE5\xA5\xBD\n\n"},
      // Output that is valid UTF-8 passes unchanged ("bücher", not GBK).
      {"sh",
       {"-c", "printf 'b\\303\\274cher'"},
       "\nCommand => sh -c printf 'b\\303\\274cher'\nb\xC3\xBC"
       "cher\n\n"},
      // A program that cannot start: command line, failure line, empty line.
      {"korvanix-no-such-cmd",
       {"-c", "5", "h"},
       "\nCommand => korvanix-no-such-cmd -c 5 h\nCommand Failed => cannot start \"korvanix-no-such-cmd\": "
       "executable file not found in $PATH\n\n"},
      // No arguments: the command line still ends in a blank.
      {"true", {}, "\nCommand => true \n\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SectionText(record::Section::kPing, c.cmd, c.args), ping_banner + c.body) << c.cmd;
}

TEST(DoCmdTest, BinaryGarbageAndLargeOutputKeepTheReportReadable) {
  std::string s = SectionText(record::Section::kDig, "sh", {"-c", "head -c 3000000 /dev/urandom; echo; echo end"});
  EXPECT_TRUE(s.starts_with(report::Banner("DIG") + "\nCommand => sh -c head"));
  EXPECT_TRUE(s.ends_with("\nend\n\n\n")) << s.substr(s.size() - 20);
}

}  // namespace
}  // namespace probes
