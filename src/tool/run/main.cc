// korvanix: network diagnosis for customers of the storage service.
#include <curl/curl.h>

#include <cstdio>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "iptaobao/iptaobao.h"
#include "platform/startup.h"
#include "record/recorder.h"
#include "run/context.h"
#include "run/driver.h"
#include "settings/settings.h"

int main(int argc, char** argv) {
  platform::SetUpConsole();
  auto loaded = settings::Load(platform::ExecutableDir(argc > 0 ? argv[0] : nullptr));
  if (!loaded.ok()) {
    std::fprintf(stderr, "korvanix: %s\n", loaded.error().message().c_str());
    platform::Exit(2);
  }
  curl_global_init(CURL_GLOBAL_ALL);

  // The run's state lives here, in a frame that is never left: the process
  // ends through platform::Exit, while the watchdog may still be finishing
  // from its own thread.
  const settings::Settings settings = std::move(loaded).value();
  record::Recorder recorder;
  const iptaobao::Locator locator = iptaobao::ServiceLocator(settings.ip_location_host);
  const run::Context ctx = run::LiveContext(settings, recorder, locator);

  std::vector<std::string> args = platform::CommandLineArgs(argc, argv);
  int status = run::Main(args, ctx);
#if defined(__SANITIZE_ADDRESS__)
  // Exit skips the leak check that the sanitizer build runs at exit.
  __lsan_do_leak_check();
#endif
  // Leave without running destructors: a watchdog thread may still be
  // blocked on the record's lock.
  platform::Exit(status);
}
