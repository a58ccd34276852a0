// The upload probe: ping and name lookup of the upload host, then one real
// upload (form or resumable) of a file or of random content, written into the
// report.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "api/auth/digest.h"
#include "base/error.h"
#include "base/io.h"
#include "probes/run_context.h"

namespace upload {

// Exit status of a run whose upload file cannot be examined or opened.
inline constexpr int kFileFailedStatus = -1;

// Runs the upload test. Returns 0, or kFileFailedStatus when the local file
// could not be examined or opened: the console message has been printed and
// the caller must end the process with that status at once, writing no
// report.
[[nodiscard]] int TestUpload(const probes::RunContext& ctx, const std::string& file, const std::string& addr,
                             bool isResumble, const std::string& accesskey, const std::string& secretkey,
                             const std::string& bkt);

// What one upload gave; `fileFailed` means the local file could not be read
// and nothing was uploaded or reported.
struct UploadOutcome {
  std::string hash;
  std::string key;
  base::Error err;
  bool fileFailed = false;
};

// Whose upload it is: the key pair that signs the upload token and the
// bucket the token's policy names.
struct UploadAccount {
  api::auth::digest::Mac mac;
  std::string bucket;
};

// One form upload (put) or resumable upload (resumblePut) of `file`, or of
// random content when `file` is empty, to `host` for `account`, with its
// report section.
UploadOutcome put(const probes::RunContext& ctx, const std::string& host, const std::string& file,
                  const UploadAccount& account);
UploadOutcome resumblePut(const probes::RunContext& ctx, const std::string& host, const std::string& file,
                          const UploadAccount& account);

// A fresh key for an upload: the run context's new identifier (12 random
// bytes in URL-safe base64 in a real run: 16 characters, no "=").
std::string genRandKey(const probes::RunContext& ctx);

// `size` random bytes in memory, readable at any offset (and in sequence
// through a base::SectionReader over it).
std::unique_ptr<base::ReaderAt> genRandFile(int64_t size);

// The upload base URL for a host as the user gave it: unchanged when it
// already names http:// or https://, else "http://" in front.
std::string uploadBaseUrl(const std::string& host);

// The last element of a path ("dir/sub/name" -> "name").
std::string baseName(const std::string& path);

}  // namespace upload
