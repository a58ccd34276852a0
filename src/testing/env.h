// Setting environment variables in tests, the same on POSIX and Windows.
#pragma once

#include <cstdlib>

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

}  // namespace testing_support
