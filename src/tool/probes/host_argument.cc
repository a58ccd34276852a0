/*
 * Only the last argument is tested, so flags before it pass, and an empty list passes too.
 */
#include "probes/host_argument.h"

namespace probes {

base::Error CheckHostArgument(const std::vector<std::string>& arg) {
  if (arg.empty() || !arg.back().starts_with("-")) return {};
  return base::Error::New("refused: the host \"" + arg.back() + "\" begins with \"-\"");
}

}  // namespace probes
