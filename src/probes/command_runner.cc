#include "probes/command_runner.h"

#include "platform/charset.h"
#include "platform/process.h"
#include "platform/progress.h"
#include "probes/host_argument.h"
#include "report/buffer.h"

namespace probes {

CmdResult doCmd(const std::string& cmdname, const std::vector<std::string>& arg) {
  if (base::Error refused = CheckHostArgument(arg); refused.failed()) return {"", std::move(refused)};
  platform::ProcessResult r = platform::RunProcess(cmdname, arg);
  return {std::move(r.output), std::move(r.err)};
}

std::string CmdSectionHead(std::string_view testname, const std::string& cmdname, const std::vector<std::string>& arg) {
  std::string head = report::Banner(testname);
  head += "\nCommand => " + cmdname + " ";
  for (size_t i = 0; i < arg.size(); ++i) {
    if (i > 0) head += ' ';
    head += arg[i];
  }
  return head;
}

std::string CmdSectionTail(CmdResult r) {
  std::string tail;
  if (r.err.failed()) tail = "\nCommand Failed => " + r.err.message();
  // Linux commands (and some Windows ones) print no leading line break,
  // Windows' own ping and tracert do: one line feed is put in between only
  // when the output does not start with a line break, so that every report
  // reads the same.
  r.output.append("\n\n");
  std::string text = platform::CommandOutputToUtf8(r.output);
  if (!text.starts_with('\n') && !text.starts_with("\r\n")) text.insert(0, "\n");
  return tail + text;
}

void doCmdTest(std::string_view testname, const std::string& cmdname, const std::vector<std::string>& arg) {
  // The opening goes in first: a run that ends while the command hangs
  // still shows which command it was.
  report::buf().Append(CmdSectionHead(testname, cmdname, arg));
  CmdResult r;
  {
    platform::CommandProgress progress(cmdname);
    r = doCmd(cmdname, arg);
  }
  report::buf().Append(CmdSectionTail(std::move(r)));
}

}  // namespace probes
