// Form upload: one piece of data of known size sent to the upload service
// as a single multipart/form-data POST to UP_HOST, answered with a PutRet.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "api/io/upload_event.h"
#include "base/error.h"
#include "base/io.h"
#include "base/result.h"
#include "rpc/v1/logger.h"
#include "rpc/v1/rpc_client.h"

namespace api::io {

// Optional upload parameters.
struct PutExtra {
  // The upload service's base URL ("http://up.example.com"); empty:
  // api::conf::UP_HOST.
  std::string UpHost;
  // Extra form fields, each sent under its own name.
  std::optional<std::map<std::string, std::string>> Params;
  // Content type declared for the data; empty declares none.
  std::string MimeType;
  // CRC-32 (IEEE) of the data as the caller computed it.
  uint32_t Crc32 = 0;
  // 0 sends no CRC; any other value sends Crc32 in the field "crc32".
  uint32_t CheckCrc = 0;
  // Told of a 5xx reply (the form upload sends its one request once).
  UploadEventNotify NotifyEvent;
};

// The service's reply to an upload (the resumable upload returns it too).
struct PutRet {
  std::string Hash;  // "hash"
  std::string Key;   // "key"
};
void to_json(nlohmann::json& j, const PutRet& r);
// A reply that is not an object, or a "hash" or "key" that is neither a
// text nor null, is a decoding error; absent and null members leave their
// field as it was.
void from_json(const nlohmann::json& j, PutRet& r);
// Compact JSON, "hash" then "key".
std::string toJson(const PutRet& r);

// Uploads `size` bytes of `data` under `key`. `data` is read once, from its
// current position, while the request goes out; it must yield at least
// `size` bytes (only `size` are sent; fewer fail the request). `l`, `ret`
// and `extra` may be null; `ret` is filled from a successful JSON reply.
base::Error Put2(rpc::v1::Logger* l, PutRet* ret, const std::string& uptoken, const std::string& key,
                 base::Reader& data, int64_t size, const PutExtra* extra);

// As Put2; with hasKey false no "key" field is sent. A CheckCrc of 1 is
// taken as 2 on a private copy of `extra`.
base::Error put(rpc::v1::Logger* l, PutRet* ret, const std::string& uptoken, const std::string& key, bool hasKey,
                base::Reader& data, int64_t size, const PutExtra* extra);

// Builds the body and sends it with rpc::v1's DefaultClient to UP_HOST.
base::Error putWrite(rpc::v1::Logger* l, PutRet* ret, const std::string& uptoken, const std::string& key, bool hasKey,
                     base::Reader& data, int64_t size, const PutExtra* extra);

// put and putWrite through the client `c` instead of DefaultClient (tests).
base::Error put(const rpc::v1::Client& c, rpc::v1::Logger* l, PutRet* ret, const std::string& uptoken,
                const std::string& key, bool hasKey, base::Reader& data, int64_t size, const PutExtra* extra);
base::Error putWrite(const rpc::v1::Client& c, rpc::v1::Logger* l, PutRet* ret, const std::string& uptoken,
                     const std::string& key, bool hasKey, base::Reader& data, int64_t size, const PutExtra* extra);

// Appends every part of the form up to and including the headers of the
// data part to `w`, with the boundary `boundary`.
base::Error writeMultipart(std::string& w, std::string_view boundary, const std::string& uptoken,
                           const std::string& key, bool hasKey, const PutExtra* extra);

// A backslash before every backslash and every double quote.
std::string escapeQuotes(std::string_view s);

// The value of the file part's filename= parameter: escapeQuotes, and CR
// and LF as "%0D" and "%0A", so that a file name cannot end the header
// line and add lines of its own.
std::string escapeFilename(std::string_view s);

// A fresh boundary: 60 lower-case hexadecimal digits from 30 random bytes.
std::string randomBoundary();

// The whole request body of a form upload: the form parts in memory, then
// exactly `size` bytes streamed from `data`, then the closing line.
struct MultipartBody {
  std::string content_type;  // "multipart/form-data; boundary=" + boundary
  int64_t length = 0;        // exactly the bytes `stream` yields
  std::unique_ptr<base::ReadCloser> stream;
};
// `data` must outlive the returned stream.
base::Result<MultipartBody> makeMultipartBody(std::string_view boundary, const std::string& uptoken,
                                              const std::string& key, bool hasKey, base::Reader& data, int64_t size,
                                              const PutExtra* extra);

}  // namespace api::io
