#include "rpc/v2/rpc_client.h"

#include <utility>

namespace rpc::v2 {

const std::string& UserAgent() {
  static const std::string* ua = new std::string("C++ zarvo/rpc package");
  return *ua;
}

std::string ErrorInfo::Error() const {
  if (!Err.empty()) return Err;
  return std::string(StatusText(Code));
}

std::string ErrorInfo::ErrorDetail() const {
  try {
    nlohmann::ordered_json j;
    j["error"] = Err;
    j["reqid"] = Reqid;
    j["details"] = Details;
    j["code"] = Code;
    return j.dump();
  } catch (const nlohmann::json::exception&) {
    return {};
  }
}

std::string parseError(std::string_view body) {
  nlohmann::json j = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (j.is_object()) {
    auto it = j.find("error");
    if (it != j.end() && it->is_string()) return it->get<std::string>();
  }
  return std::string(body);
}

base::Error ResponseError(const Response& resp) {
  auto info = std::make_shared<ErrorInfo>();
  info->Details = resp.resp.header.Values("X-Log");
  info->Reqid = resp.resp.header.Get("X-Reqid");
  info->Code = resp.resp.status_code;
  if (resp.resp.status_code > 299 && MayHaveBody(resp) && MediaType(resp.resp.header) == "application/json") {
    info->Err = parseError(resp.body);
  }
  return base::Error(std::move(info));
}

base::Error CallRet(Logger* /*l*/, JsonTarget ret, const Response& resp) {
  const int code = resp.resp.status_code;
  if (code / 100 == 2) {
    if (ret.present() && MayHaveBody(resp)) {
      if (base::Error err = ret.Decode(resp.body); err.failed()) return err;
    }
    if (code == 200 || code == 204) return base::Error();
  }
  return ResponseError(resp);
}

base::Result<Response> Client::Do(Logger* l, net::Request& req) const {
  if (l != nullptr) req.header.Set("X-Reqid", l->ReqId());
  if (req.header.Get("User-Agent").empty()) req.header.Set("User-Agent", UserAgent());
  auto resp = Exchange(*transport_, req);
  if (!resp.ok() || l == nullptr) return resp;
  const auto& logs = resp->resp.header.Values("X-Log");
  if (!logs.empty()) l->Xput(logs);
  return resp;
}

base::Result<Response> Client::DoRequest(Logger* l, std::string_view method, std::string_view url) const {
  auto req = NewRequest(std::string(method), url);
  if (!req.ok()) return req.error();
  return Do(l, *req);
}

base::Result<Response> Client::DoRequestWith(Logger* l, std::string_view method, std::string_view url1,
                                             std::string_view bodyType, std::unique_ptr<base::ReadCloser> body,
                                             std::ptrdiff_t bodyLength) const {
  return DoRequestWith64(l, method, url1, bodyType, std::move(body), static_cast<int64_t>(bodyLength));
}

base::Result<Response> Client::DoRequestWith64(Logger* l, std::string_view method, std::string_view url1,
                                               std::string_view bodyType, std::unique_ptr<base::ReadCloser> body,
                                               int64_t bodyLength) const {
  auto req = NewRequest(std::string(method), url1);
  if (!req.ok()) return req.error();
  req->header.Set("Content-Type", std::string(bodyType));
  req->body = std::move(body);
  req->content_length = bodyLength;
  return Do(l, *req);
}

base::Result<Response> Client::DoRequestWithForm(Logger* l, std::string_view method, std::string_view url1,
                                                 const Form& data) const {
  std::string text = EncodeForm(data);
  if (method == "GET" || method == "HEAD" || method == "DELETE") {
    return DoRequest(l, method, AppendQuery(url1, text));
  }
  const auto n = static_cast<int64_t>(text.size());
  return DoRequestWith64(l, method, url1, "application/x-www-form-urlencoded", base::StringReader(std::move(text)), n);
}

base::Result<Response> Client::DoRequestWithJson(Logger* l, std::string_view method, std::string_view url1,
                                                 const nlohmann::json& data) const {
  std::string text;
  try {
    text = data.dump();
  } catch (const nlohmann::json::exception& e) {
    return base::Error::New(e.what());
  }
  const auto n = static_cast<int64_t>(text.size());
  return DoRequestWith64(l, method, url1, "application/json", base::StringReader(std::move(text)), n);
}

base::Error Client::Finish(Logger* l, JsonTarget ret, const base::Result<Response>& resp) const {
  if (!resp.ok()) return resp.error();
  return CallRet(l, std::move(ret), *resp);
}

base::Error Client::CallWithForm(Logger* l, JsonTarget ret, std::string_view method, std::string_view url1,
                                 const Form& param) const {
  return Finish(l, std::move(ret), DoRequestWithForm(l, method, url1, param));
}

base::Error Client::CallWithJson(Logger* l, JsonTarget ret, std::string_view method, std::string_view url1,
                                 const nlohmann::json& param) const {
  return Finish(l, std::move(ret), DoRequestWithJson(l, method, url1, param));
}

base::Error Client::CallWith(Logger* l, JsonTarget ret, std::string_view method, std::string_view url1,
                             std::string_view bodyType, std::unique_ptr<base::ReadCloser> body,
                             std::ptrdiff_t bodyLength) const {
  return Finish(l, std::move(ret), DoRequestWith(l, method, url1, bodyType, std::move(body), bodyLength));
}

base::Error Client::CallWith64(Logger* l, JsonTarget ret, std::string_view method, std::string_view url1,
                               std::string_view bodyType, std::unique_ptr<base::ReadCloser> body,
                               int64_t bodyLength) const {
  return Finish(l, std::move(ret), DoRequestWith64(l, method, url1, bodyType, std::move(body), bodyLength));
}

base::Error Client::Call(Logger* l, JsonTarget ret, std::string_view method, std::string_view url1) const {
  return Finish(l, std::move(ret), DoRequestWith(l, method, url1, "application/x-www-form-urlencoded", nullptr, 0));
}

}  // namespace rpc::v2
