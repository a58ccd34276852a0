// Setting environment variables in tests, the same on POSIX and Windows.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// Sets `name` to `value`, or removes it when value is null.
inline void SetEnv(const char* name, const char* value) {
#ifdef _WIN32
  // The C runtime keeps its copy and the process environment in step.
  ::_putenv_s(name, value ? value : "");
#else
  if (value) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
#endif
}

// The proxy variables that libcurl reads (base info reports all but the
// no_proxy ones).
inline constexpr const char* kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                                  "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// Removes every proxy variable for the scope and puts back what was there
// however the test ends (a failed ASSERT returns early).
class ScopedNoProxyVariables {
 public:
  ScopedNoProxyVariables() {
    for (const char* n : kProxyVariables) {
      const char* v = std::getenv(n);
      saved_.push_back(v != nullptr ? std::optional<std::string>(v) : std::nullopt);
      SetEnv(n, nullptr);
    }
  }
  ~ScopedNoProxyVariables() {
    for (size_t i = 0; i < saved_.size(); ++i) SetEnv(kProxyVariables[i], saved_[i] ? saved_[i]->c_str() : nullptr);
  }
  ScopedNoProxyVariables(const ScopedNoProxyVariables&) = delete;
  ScopedNoProxyVariables& operator=(const ScopedNoProxyVariables&) = delete;

 private:
  std::vector<std::optional<std::string>> saved_;
};

}  // namespace testing_support
