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

void doCmdTest(std::string_view testname, const std::string& cmdname, const std::vector<std::string>& arg) {
  report::printBanner(testname);
  std::string line = "\nCommand => " + cmdname + " ";
  for (size_t i = 0; i < arg.size(); ++i) {
    if (i > 0) line += ' ';
    line += arg[i];
  }
  report::buf().Append(line);

  CmdResult r;
  {
    platform::CommandProgress progress(cmdname);
    r = doCmd(cmdname, arg);
  }
  if (r.err.failed()) report::buf().Append("\nCommand Failed => " + r.err.message());

  // The Windows console prints in GBK; the same decoding is applied on every
  // system so that a report reads the same wherever it was made.
  r.output.append("\n\n");
  report::buf().Append(platform::GbkToUtf8(r.output));
}

}  // namespace probes
