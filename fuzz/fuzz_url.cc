// The -s URL as the download test takes it (scheme rule, parse, host name,
// the host replacement of -src/-from) and the masking of its password for
// the report. A URL that resolves must parse again as it was resolved.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "download/target_url.h"
#include "fuzz_check.h"
#include "net/url.h"
#include "probes/redact.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  (void)probes::MaskUrlPassword(in);
  (void)probes::MaskUrlPasswords(in);

  auto target = download::ResolveTarget(in);
  if (!target.ok()) return 0;
  auto url = net::ParseUrl(target->url);
  FUZZ_CHECK(url.ok());
  FUZZ_CHECK(!target->domain.empty());
  (void)download::ReplaceHost(target->url, "origin.example:8080");
  (void)download::ReplaceHost(target->url, "[::1]");
  if (url->has_password && !url->password.empty()) {
    FUZZ_CHECK(probes::MaskUrlPassword(in).find(probes::kMask) != std::string::npos);
  }
  return 0;
}
