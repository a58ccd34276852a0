#include "probes/command_runner.h"

#include "platform/charset.h"
#include "platform/process.h"
#include "platform/progress.h"
#include "report/buffer.h"

namespace probes {

CmdResult doCmd(const std::string& cmdname, const std::vector<std::string>& arg) {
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
  // The Windows console prints in GBK; the same decoding is applied on every
  // system so that a report reads the same wherever it was made.
  r.output.append("\n\n");
  tail += platform::GbkToUtf8(r.output);
  return tail;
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
