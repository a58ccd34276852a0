#include "logext/service_value.h"

#include "base/server_text.h"

namespace logext {

std::string ServiceValue(std::string_view v) {
  std::string safe = base::SanitizeServerText(v);
  if (safe.size() <= kMaxServiceValueBytes) return safe;
  // The sanitised text is valid UTF-8: step back to the first byte of the
  // character that the limit falls in.
  size_t cut = kMaxServiceValueBytes;
  while (cut > 0 && (static_cast<unsigned char>(safe[cut]) & 0xC0) == 0x80) --cut;
  safe.resize(cut);
  safe.append("\xE2\x80\xA6");  // "…"
  return safe;
}

}  // namespace logext
