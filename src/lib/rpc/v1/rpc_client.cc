#include "rpc/v1/rpc_client.h"

#include <mutex>
#include <utility>

namespace rpc::v1 {
namespace {

std::mutex g_ua_mu;
std::string& UaLocked() {
  static std::string* ua = new std::string("C++ zarvo/rpc package");  // guarded by g_ua_mu
  return *ua;
}

// The body of an error reply: only "error" is looked at.
std::string ErrorBodyText(const Response& resp) {
  // An undecodable body, or one whose "error" is not a text, leaves the
  // message empty.
  auto j = DecodeFirst(resp.body);
  if (!j.ok() || !j->is_object()) return {};
  auto it = j->find("error");
  if (it == j->end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace

std::string UserAgent() {
  std::lock_guard<std::mutex> lock(g_ua_mu);
  return UaLocked();
}

void SetUserAgent(std::string ua) {
  std::lock_guard<std::mutex> lock(g_ua_mu);
  UaLocked() = std::move(ua);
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

base::Error ResponseError(const Response& resp) {
  auto info = std::make_shared<ErrorInfo>();
  info->Details = resp.resp.header.Values("X-Log");
  info->Reqid = resp.resp.header.Get("X-Reqid");
  info->Code = resp.resp.status_code;
  if (resp.resp.status_code > 299 && MayHaveBody(resp) && MediaType(resp.resp.header) == "application/json") {
    info->Err = ErrorBodyText(resp);
  }
  return base::Error(std::move(info));
}

base::Error callRet(JsonTarget ret, const Response& resp) {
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

base::Result<Response> Client::Simple(Logger* l, std::string method, std::string_view url) const {
  auto req = NewRequest(std::move(method), url);
  if (!req.ok()) return req.error();
  return Do(l, *req);
}

base::Result<Response> Client::Head(Logger* l, std::string_view url) const { return Simple(l, "HEAD", url); }
base::Result<Response> Client::Get(Logger* l, std::string_view url) const { return Simple(l, "GET", url); }
base::Result<Response> Client::Delete(Logger* l, std::string_view url) const { return Simple(l, "DELETE", url); }
base::Result<Response> Client::PostEx(Logger* l, std::string_view url) const { return Simple(l, "POST", url); }

base::Result<Response> Client::PostWith(Logger* l, std::string_view url1, std::string_view bodyType,
                                        std::unique_ptr<base::ReadCloser> body, std::ptrdiff_t bodyLength) const {
  return PostWith64(l, url1, bodyType, std::move(body), static_cast<int64_t>(bodyLength));
}

base::Result<Response> Client::PostWith64(Logger* l, std::string_view url1, std::string_view bodyType,
                                          std::unique_ptr<base::ReadCloser> body, int64_t bodyLength) const {
  auto req = NewRequest("POST", url1);
  if (!req.ok()) return req.error();
  req->header.Set("Content-Type", std::string(bodyType));
  req->body = std::move(body);
  req->content_length = bodyLength;
  return Do(l, *req);
}

base::Result<Response> Client::PostWithForm(Logger* l, std::string_view url1, const Form& data) const {
  std::string text = EncodeForm(data);
  const auto n = static_cast<int64_t>(text.size());
  return PostWith64(l, url1, "application/x-www-form-urlencoded", base::StringReader(std::move(text)), n);
}

base::Result<Response> Client::PostWithJson(Logger* l, std::string_view url1, const nlohmann::json& data) const {
  std::string text;
  try {
    text = data.dump();
  } catch (const nlohmann::json::exception& e) {
    return base::Error::New(e.what());
  }
  const auto n = static_cast<int64_t>(text.size());
  return PostWith64(l, url1, "application/json", base::StringReader(std::move(text)), n);
}

base::Error Client::Finish(JsonTarget ret, const base::Result<Response>& resp) {
  if (!resp.ok()) return resp.error();
  return callRet(std::move(ret), *resp);
}

base::Error Client::CallWithForm(Logger* l, JsonTarget ret, std::string_view url1, const Form& param) const {
  return Finish(std::move(ret), PostWithForm(l, url1, param));
}

base::Error Client::CallWithJson(Logger* l, JsonTarget ret, std::string_view url1,
                                 const nlohmann::json& param) const {
  return Finish(std::move(ret), PostWithJson(l, url1, param));
}

base::Error Client::CallWith(Logger* l, JsonTarget ret, std::string_view url1, std::string_view bodyType,
                             std::unique_ptr<base::ReadCloser> body, std::ptrdiff_t bodyLength) const {
  return Finish(std::move(ret), PostWith(l, url1, bodyType, std::move(body), bodyLength));
}

base::Error Client::CallWith64(Logger* l, JsonTarget ret, std::string_view url1, std::string_view bodyType,
                               std::unique_ptr<base::ReadCloser> body, int64_t bodyLength) const {
  return Finish(std::move(ret), PostWith64(l, url1, bodyType, std::move(body), bodyLength));
}

base::Error Client::Call(Logger* l, JsonTarget ret, std::string_view url1) const {
  return Finish(std::move(ret), PostWith(l, url1, "application/x-www-form-urlencoded", nullptr, 0));
}

base::Error Client::GetCall(Logger* l, JsonTarget ret, std::string_view url1) const {
  return Finish(std::move(ret), Get(l, url1));
}

base::Error Client::GetCallWithForm(Logger* l, JsonTarget ret, std::string_view url1, const Form& param) const {
  return Finish(std::move(ret), Get(l, AppendQuery(url1, EncodeForm(param))));
}

base::Error Client::DeleteCall(Logger* l, JsonTarget ret, std::string_view url) const {
  return Finish(std::move(ret), Delete(l, url));
}

}  // namespace rpc::v1
