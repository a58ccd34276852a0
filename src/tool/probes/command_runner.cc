#include "probes/command_runner.h"

#include <chrono>
#include <cstdlib>

#include "platform/charset.h"
#include "platform/progress.h"
#include "probes/host_argument.h"

namespace probes {
namespace {

// The exit status of a run that reached its end: 0, or N of "exit status N".
// None for a program that did not start or that a signal ended.
std::optional<int> ExitStatus(const base::Error& err) {
  if (err.ok()) return 0;
  constexpr std::string_view kPrefix = "exit status ";
  const std::string& m = err.message();
  if (m.rfind(kPrefix, 0) != 0) return std::nullopt;
  char* end = nullptr;
  const long v = std::strtol(m.c_str() + kPrefix.size(), &end, 10);
  if (end == m.c_str() + kPrefix.size() || *end != '\0') return std::nullopt;
  return static_cast<int>(v);
}

}  // namespace

CmdResult doCmd(const RunContext& ctx, const std::string& cmdname, const std::vector<std::string>& arg) {
  if (base::Error refused = CheckHostArgument(arg); refused.failed()) return {"", std::move(refused)};
  return ctx.run_program(cmdname, arg);
}

size_t StartCommandFinding(const RunContext& ctx, record::Section section, const std::string& cmdname,
                           const std::vector<std::string>& arg) {
  record::Command c;
  c.section = section;
  c.program = cmdname;
  c.args = arg;
  c.started = ctx.now();
  return ctx.recorder.Add(std::move(c));
}

void EndCommandFinding(const RunContext& ctx, size_t at, CmdResult r) {
  // The blank line that closes the section is converted with the output, as
  // a lone lead byte at the end would take it in.
  std::string decoded = platform::CommandOutputToUtf8(r.output + "\n\n");
  if (decoded.ends_with("\n\n")) decoded.resize(decoded.size() - 2);
  const auto ended = ctx.now();
  ctx.recorder.Edit<record::Command>(at, [&](record::Command& cmd) {
    cmd.ended = ended;
    cmd.done = true;
    cmd.exit_status = ExitStatus(r.err);
    if (r.err.failed()) cmd.error = r.err.message();
    cmd.raw_output = std::move(r.output);
    cmd.output = std::move(decoded);
  });
}

void doCmdTest(const RunContext& ctx, record::Section section, const std::string& cmdname,
               const std::vector<std::string>& arg) {
  // The finding goes in first: a run that ends while the command hangs still
  // shows which command it was.
  const size_t at = StartCommandFinding(ctx, section, cmdname, arg);
  CmdResult r;
  {
    platform::CommandProgress progress(cmdname);
    r = doCmd(ctx, cmdname, arg);
  }
  EndCommandFinding(ctx, at, std::move(r));
}

}  // namespace probes
