// The resolver-echo service's page: the address found must be a piece of
// the page, and a page without one is an error, never more.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "probes/base_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view page(reinterpret_cast<const char*>(data), size);
  auto r = probes::resolverFromPage(page);
  if (r.ok()) FUZZ_CHECK(!r->empty() && page.find(*r) != std::string_view::npos);
  return 0;
}
