// korvanix: network diagnosis for customers of the storage service.
#include <curl/curl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "api/conf/conf.h"
#include "run/driver.h"
#include "settings/settings.h"

namespace {

std::string ExecutableDir(const char* argv0) {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string path = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string(argv0 ? argv0 : "");
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
  auto loaded = settings::Load(ExecutableDir(argc > 0 ? argv[0] : nullptr));
  if (!loaded.ok()) {
    std::fprintf(stderr, "korvanix: %s\n", loaded.error().message().c_str());
    return 2;
  }
  settings::Install(std::move(loaded).value());

  curl_global_init(CURL_GLOBAL_ALL);
  api::conf::Init();

  std::vector<std::string> args(argv, argv + argc);
  int status = run::Main(args);
  std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  // _Exit skips the leak check that the sanitizer build runs at exit.
  __lsan_do_leak_check();
#endif
  // Leave without running destructors: a watchdog thread may still be
  // blocked on the report buffer.
  std::_Exit(status);
}
