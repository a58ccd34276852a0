// The location service's reply, decoded as report finishing decodes it:
// whatever the body, the decoder returns a record or an error, never more.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "iptaobao/iptaobao.h"
#include "rpc/common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  iptaobao::RetInfo ret;
  base::Error err = rpc::JsonTarget(&ret).Decode(body);
  if (err.failed()) {
    FUZZ_CHECK(!err.message().empty());
    return 0;
  }
  const std::string text = iptaobao::LocationText(ret.Data);
  FUZZ_CHECK(text.size() <= ret.Data.Region.size() + ret.Data.City.size() + ret.Data.Isp.size() + 2 ||
             text == ret.Data.Country);
  return 0;
}
