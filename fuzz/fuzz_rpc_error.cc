// Error replies of both RPC generations: the first bytes pick the status and
// the content type, the rest is the body. The error record must come out
// whole, its detail must be valid JSON that names the same code, and the
// second generation's message is the body's "error" text or the body itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "rpc/v1/rpc_client.h"
#include "rpc/v2/rpc_client.h"

namespace {

template <class Info>
void CheckInfo(const base::Error& err, const rpc::Response& resp) {
  const Info* info = err.As<Info>();
  FUZZ_CHECK(info != nullptr);
  FUZZ_CHECK(info->Code == resp.resp.status_code);
  (void)info->Error();
  const std::string detail = info->ErrorDetail();
  // Texts that are not UTF-8 cannot be written as JSON: then the detail is
  // empty, never something malformed.
  if (!detail.empty()) {
    auto j = nlohmann::json::parse(detail, nullptr, false);
    FUZZ_CHECK(j.is_object());
    FUZZ_CHECK(j["code"] == info->Code);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static constexpr int kCodes[] = {200, 201, 204, 206, 298, 299, 300, 400, 401, 404, 500, 502, 579, 599, 701, 999};
  static constexpr std::string_view kTypes[] = {"application/json", "application/json; charset=utf-8",
                                                " application/json ;x", "text/plain", "", "Application/JSON"};
  rpc::Response resp;
  resp.resp.status_code = kCodes[data[0] % std::size(kCodes)];
  resp.resp.header.Set("Content-Type", std::string(kTypes[data[1] % std::size(kTypes)]));
  resp.resp.header.Add("X-Log", "a");
  resp.resp.header.Add("X-Log", "b");
  resp.body.assign(reinterpret_cast<const char*>(data) + 3, size - 3);
  const unsigned length_kind = data[2] % 3;  // declared, undeclared, zero
  resp.resp.content_length = length_kind == 0 ? static_cast<int64_t>(resp.body.size()) : length_kind == 1 ? -1 : 0;

  CheckInfo<rpc::v1::ErrorInfo>(rpc::v1::ResponseError(resp), resp);
  CheckInfo<rpc::v2::ErrorInfo>(rpc::v2::ResponseError(resp), resp);

  // Calls that decode a successful reply into a generic record.
  nlohmann::json any;
  (void)rpc::v1::callRet(&any, resp);
  (void)rpc::v2::CallRet(nullptr, &any, resp);

  const std::string msg = rpc::v2::parseError(resp.body);
  auto j = nlohmann::json::parse(resp.body, nullptr, false);
  if (j.is_object() && j.contains("error") && j["error"].is_string()) {
    FUZZ_CHECK(msg == j["error"].get<std::string>());
  } else {
    FUZZ_CHECK(msg == resp.body);
  }
  return 0;
}
