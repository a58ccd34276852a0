// The upload probe: ping and name lookup of the upload host, then one real
// upload (form or resumable) of a file or of random content.
#pragma once

#include <string>

namespace upload {

void TestUpload(const std::string& file, const std::string& addr, bool isResumble, const std::string& accesskey,
                const std::string& secretkey, const std::string& bkt);

}  // namespace upload
