#include "run/driver.h"

#include <chrono>
#include <span>

#include "api/conf/conf.h"
#include "cli/options.h"
#include "download/download_probe.h"
#include "platform/console.h"
#include "platform/console_window.h"
#include "platform/os.h"
#include "probes/base_info.h"
#include "run/changelog.h"
#include "run/closing.h"
#include "run/finisher.h"
#include "run/guided.h"
#include "run/interrupts.h"
#include "run/watchdog.h"
#include "upload/upload_probe.h"

namespace run {
namespace {

// The run that the command line `argv` asks for; `report_path` gets the
// report file's full path when a report was written.
int Run(const std::vector<std::string>& argv, const Context& ctx, std::string& report_path) {
  std::span<const std::string> args(argv);
  if (!args.empty()) args = args.subspan(1);
  cli::ParseResult parsed = cli::ParseArgs(args);
  if (parsed.status != cli::ParseStatus::kOk) {
    if (parsed.status == cli::ParseStatus::kError) platform::ErrLine(parsed.complaint);
    platform::Out(cli::UsageText());
    return 2;
  }
  cli::Options& o = parsed.options;

  if (!o.testDn && !o.testUp && !o.showInfo) {
    platform::Out(cli::UsageText());
    return 0;
  }
  if (o.showInfo) {
    platform::OutLine(Changelog());
    return 0;
  }
  if (o.timeout == 0) o.timeout = 5;
  const probes::RunContext& pc = ctx.probes;
  pc.recorder.Update([&pc](record::Record& r) {
    r.id = pc.new_id();
    r.started = pc.now();
    r.windows = platform::kWindowsBuild;  // CR LF line ends in the report
  });
  HandleInterrupts();
  gotick(o.timeout);

  probes::baseInfo(pc, o.dnUrl, argv);
  (void)api::conf::SetUser(cli::kUserString);

  if (o.testDn) {
    if (o.dnUrl.empty()) {
      platform::OutLine("Error: Please specify the url to download (by option -s)");
      return 0;
    }
    std::optional<download::HeaderSet> extra;
    if (!o.headers.empty()) extra = download::parseHeaders(o.headers);
    download::TestDownload(pc, o.dnUrl, o.src, o.dnFrom, o.output, std::move(extra));
  }
  if (o.testUp) {
    // An upload file that cannot be read ends the run at once, unreported.
    int status = upload::TestUpload(pc, o.upFile, o.dst, o.resumble, o.ak, o.sk, o.bucket);
    if (status != 0) return status;
  }

  if (WatchdogExpired()) TimeOut();
  report_path = FinishFromMain();
  return 0;
}

}  // namespace

int Main(const std::vector<std::string>& argv, const Context& ctx) {
  FinishRunOf(&ctx);
  std::vector<std::string> words = argv;
  const bool own_window = platform::ConsoleIsOwnWindow();
  if (own_window && words.size() <= 1) {
    // Double-clicked: ask for what the command line would have said. With
    // neither test chosen, the usage text shows what can be run.
    if (words.empty()) words.emplace_back("korvanix");
    std::vector<std::string> asked =
        AskForRun([](const std::string& text) { platform::Out(text); }, [] { return platform::ReadInputLine(); });
    words.insert(words.end(), asked.begin(), asked.end());
  }
  std::string report_path;
  const int status = Run(words, ctx, report_path);
  if (own_window) {
    NoMoreFinishing();
    WaitBeforeClosing(report_path);
  }
  return status;
}

}  // namespace run
