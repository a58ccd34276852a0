// The option parser: words separated by NUL bytes. Whatever it accepts must
// come out the same when written back in the canonical "-name=value" form;
// whatever it refuses must carry one of the complaint lines users know.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "cli/options.h"

namespace {

std::vector<std::string> Canonical(const cli::Options& o) {
  auto b = [](bool v) { return v ? std::string("true") : std::string("false"); };
  return {
      "-download=" + b(o.testDn), "-src=" + b(o.src),       "-from=" + o.dnFrom,
      "-o=" + o.output,           "-H=" + o.headers,        "-s=" + o.dnUrl,
      "-upload=" + b(o.testUp),   "-f=" + o.upFile,         "-to=" + o.dst,
      "-r=" + b(o.resumble),      "-ak=" + o.ak,            "-sk=" + o.sk,
      "-bucket=" + o.bucket,      "-info=" + b(o.showInfo), "-timeout=" + std::to_string(o.timeout),
  };
}

bool Same(const cli::Options& a, const cli::Options& b) {
  return a.testDn == b.testDn && a.src == b.src && a.dnFrom == b.dnFrom && a.output == b.output &&
         a.headers == b.headers && a.dnUrl == b.dnUrl && a.testUp == b.testUp && a.upFile == b.upFile &&
         a.dst == b.dst && a.resumble == b.resumble && a.ak == b.ak && a.sk == b.sk && a.bucket == b.bucket &&
         a.showInfo == b.showInfo && a.timeout == b.timeout;
}

bool KnownComplaint(std::string_view c) {
  for (std::string_view p : {"flag provided but not defined: -", "flag needs an argument: -", "invalid value \"",
                             "invalid boolean value \"", "bad flag syntax: "}) {
    if (c.substr(0, p.size()) == p) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  while (!in.empty()) {
    size_t nul = in.find('\0');
    words.emplace_back(in.substr(0, nul));
    if (nul == std::string_view::npos) break;
    in.remove_prefix(nul + 1);
  }

  cli::ParseResult r = cli::ParseArgs(words);
  switch (r.status) {
    case cli::ParseStatus::kOk: {
      std::vector<std::string> again = Canonical(r.options);
      cli::ParseResult r2 = cli::ParseArgs(again);
      FUZZ_CHECK(r2.status == cli::ParseStatus::kOk);
      FUZZ_CHECK(Same(r.options, r2.options));
      break;
    }
    case cli::ParseStatus::kError:
      // The complaint shows the offending word as typed, control bytes too.
      FUZZ_CHECK(KnownComplaint(r.complaint));
      break;
    case cli::ParseStatus::kHelp:
      break;
  }
  return 0;
}
