// korvanix: network diagnosis for customers of the storage service.
#include <curl/curl.h>

#include <cstdio>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "api/conf/conf.h"
#include "platform/startup.h"
#include "run/driver.h"
#include "settings/settings.h"

int main(int argc, char** argv) {
  platform::SetUpConsole();
  auto loaded = settings::Load(platform::ExecutableDir(argc > 0 ? argv[0] : nullptr));
  if (!loaded.ok()) {
    std::fprintf(stderr, "korvanix: %s\n", loaded.error().message().c_str());
    platform::Exit(2);
  }
  settings::Install(std::move(loaded).value());

  curl_global_init(CURL_GLOBAL_ALL);
  api::conf::Init(settings::Get().upload_host);

  std::vector<std::string> args = platform::CommandLineArgs(argc, argv);
  int status = run::Main(args);
#if defined(__SANITIZE_ADDRESS__)
  // Exit skips the leak check that the sanitizer build runs at exit.
  __lsan_do_leak_check();
#endif
  // Leave without running destructors: a watchdog thread may still be
  // blocked on the report buffer.
  platform::Exit(status);
}
