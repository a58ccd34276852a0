/*
 * parseHeaders returns an empty set and TestDownload does nothing.
 */
#include "download/download_probe.h"
namespace download {
HeaderSet parseHeaders(std::string_view) { return {}; }
void TestDownload(const std::string&, bool, const std::string&, const std::string&, std::optional<HeaderSet>) {}
}  // namespace download
