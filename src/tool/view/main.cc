// korvanix-view: draws korvanix's reports (their JSON twins) as pages for
// support. No settings, no network: files in, files out.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "platform/startup.h"
#include "view/view_main.h"

int main(int argc, char** argv) {
  platform::SetUpConsole();
  const std::vector<std::string> words = platform::CommandLineArgs(argc, argv);
  const std::span<const std::string> args =
      words.empty() ? std::span<const std::string>() : std::span<const std::string>(words).subspan(1);
#ifdef _WIN32
  constexpr bool kWindowsPaths = true;
#else
  constexpr bool kWindowsPaths = false;
#endif
  view::Outcome o;
  try {
    o = view::Main(args, kWindowsPaths);
  } catch (const std::exception& e) {
    o.err = std::string(view::kProgram) + ": " + e.what() + "\n";
    o.status = 1;
  }
  std::fwrite(o.out.data(), 1, o.out.size(), stdout);
  std::fwrite(o.err.data(), 1, o.err.size(), stderr);
  platform::Exit(o.status);
}
