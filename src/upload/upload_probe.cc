/*
 * Defines TestUpload with an empty body, so its six arguments go unused.
 */
#include "upload/upload_probe.h"
namespace upload {
void TestUpload(const std::string&, const std::string&, bool, const std::string&, const std::string&,
                const std::string&) {}
}  // namespace upload
