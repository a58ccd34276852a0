#include "probes/base_info.h"
// Filled in by the base-information work.
namespace probes {
void baseInfo(const std::string&, const std::vector<std::string>&) {}
base::Result<std::string> getLocalAddr() { return base::Error::New("not built yet"); }
base::Result<std::string> getDnsResolver() { return base::Error::New("not built yet"); }
}  // namespace probes
