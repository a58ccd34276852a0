// The upload service's replies: the block record of every make-block and
// put-chunk request, and the upload result of a form upload or make-file.
// Whatever the body, decoding gives a record or an error; a record that
// decoded must come out the same when written and decoded again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/io/io_api.h"
#include "api/resumable/io/resumable_api.h"
#include "fuzz_check.h"
#include "rpc/common.h"

namespace {

bool Same(const api::resumable::io::BlkputRet& a, const api::resumable::io::BlkputRet& b) {
  return a.Ctx == b.Ctx && a.Checksum == b.Checksum && a.Crc32 == b.Crc32 && a.Offset == b.Offset &&
         a.Host == b.Host;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);

  api::resumable::io::BlkputRet blk;
  if (rpc::JsonTarget(&blk).Decode(body).ok()) {
    nlohmann::json j = blk;
    api::resumable::io::BlkputRet again;
    FUZZ_CHECK(rpc::JsonTarget(&again).Decode(j.dump()).ok());
    FUZZ_CHECK(Same(blk, again));
  }

  api::io::PutRet put;
  if (rpc::JsonTarget(&put).Decode(body).ok()) {
    api::io::PutRet again;
    FUZZ_CHECK(rpc::JsonTarget(&again).Decode(api::io::toJson(put)).ok());
    FUZZ_CHECK(again.Hash == put.Hash && again.Key == put.Key);
  }
  return 0;
}
