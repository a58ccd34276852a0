#include <cstdlib>

#include "report/finish.h"

namespace report {

std::string FullPath(const std::string& path) {
  char* full = ::realpath(path.c_str(), nullptr);
  if (full == nullptr) return path;
  std::string out(full);
  std::free(full);
  return out;
}

}  // namespace report
