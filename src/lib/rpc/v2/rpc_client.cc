/*
 * Sends v2 RPC requests through a shared transport and turns the replies into errors. Every Do*
 * method builds a net::Request and ends in Do, which hands it to SendLogged with the fixed user
 * agent. Every Call* method passes its Do* result to FinishCall with ResponseError, which uses
 * parseError to pick the error text from a failed reply's body. A Client holds nothing but its
 * transport pointer.
 */
#include "rpc/v2/rpc_client.h"

#include <utility>

namespace rpc::v2 {

const std::string& UserAgent() {
  // Never freed, so the reference stays valid even while static objects are destroyed at exit.
  static const std::string* ua = new std::string("C++ zarvo/rpc package");
  return *ua;
}

std::string parseError(std::string_view body) {
  // With exceptions off, malformed input or trailing text yields a discarded value instead of
  // throwing; that fails is_object, so for example {"error":"a"} tail or an empty body comes back
  // unchanged.
  nlohmann::json j = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (j.is_object()) {
    auto it = j.find("error");
    // Only a string member counts: {"error":12} or {"error":{...}} fall through to the whole body.
    if (it != j.end() && it->is_string()) return it->get<std::string>();
  }
  return std::string(body);
}

base::Error ResponseError(const Response& resp) {
  auto info = std::make_shared<ErrorInfo>();
  FillErrorInfo(*info, resp, parseError);
  return base::Error(std::move(info));
}

base::Error CallRet(Logger* /*l*/, JsonTarget ret, const Response& resp) {
  return FinishCall(std::move(ret), resp, ResponseError);
}

base::Result<Response> Client::Do(Logger* l, net::Request& req) const {
  return SendLogged(*transport_, l, req, UserAgent());
}

base::Result<Response> Client::DoRequest(Logger* l, std::string_view method, std::string_view url) const {
  auto req = NewRequest(std::string(method), url);
  // A request that cannot be built, such as one with a malformed URL, returns its error before
  // anything reaches the transport.
  if (!req.ok()) return req.error();
  return Do(l, *req);
}

base::Result<Response> Client::DoRequestWith(Logger* l, std::string_view method, std::string_view url1,
                                             std::string_view bodyType, std::unique_ptr<base::ReadCloser> body,
                                             std::ptrdiff_t bodyLength) const {
  // Widens the length to int64_t so both overloads share one path.
  return DoRequestWith64(l, method, url1, bodyType, std::move(body), static_cast<int64_t>(bodyLength));
}

base::Result<Response> Client::DoRequestWith64(Logger* l, std::string_view method, std::string_view url1,
                                               std::string_view bodyType, std::unique_ptr<base::ReadCloser> body,
                                               int64_t bodyLength) const {
  auto req = NewBodyRequest(std::string(method), url1, bodyType, std::move(body), bodyLength);
  if (!req.ok()) return req.error();
  return Do(l, *req);
}

base::Result<Response> Client::DoRequestWithForm(Logger* l, std::string_view method, std::string_view url1,
                                                 const Form& data) const {
  // Example: u?x=y with the form {b:2, a:"1 2"} becomes u?x=y&a=1+2&b=2, and an empty form on HEAD
  // leaves a bare trailing '?'.
  if (method == "GET" || method == "HEAD" || method == "DELETE") {
    return DoRequest(l, method, AppendQuery(url1, EncodeForm(data)));
  }
  // For other methods the encoded form travels as the body, typed
  // application/x-www-form-urlencoded, as the tests observe.
  Body b = FormBody(data);
  return DoRequestWith64(l, method, url1, b.type, std::move(b.reader), b.length);
}

base::Result<Response> Client::DoRequestWithJson(Logger* l, std::string_view method, std::string_view url1,
                                                 const nlohmann::json& data) const {
  auto b = JsonBody(data);
  // If the JSON cannot be serialised, that error is returned and nothing is sent.
  if (!b.ok()) return b.error();
  return DoRequestWith64(l, method, url1, b->type, std::move(b->reader), b->length);
}

base::Error Client::CallWithForm(Logger* l, JsonTarget ret, std::string_view method, std::string_view url1,
                                 const Form& param) const {
  return FinishCall(std::move(ret), DoRequestWithForm(l, method, url1, param), ResponseError);
}

base::Error Client::CallWithJson(Logger* l, JsonTarget ret, std::string_view method, std::string_view url1,
                                 const nlohmann::json& param) const {
  return FinishCall(std::move(ret), DoRequestWithJson(l, method, url1, param), ResponseError);
}

base::Error Client::CallWith(Logger* l, JsonTarget ret, std::string_view method, std::string_view url1,
                             std::string_view bodyType, std::unique_ptr<base::ReadCloser> body,
                             std::ptrdiff_t bodyLength) const {
  return FinishCall(std::move(ret), DoRequestWith(l, method, url1, bodyType, std::move(body), bodyLength),
                    ResponseError);
}

base::Error Client::CallWith64(Logger* l, JsonTarget ret, std::string_view method, std::string_view url1,
                               std::string_view bodyType, std::unique_ptr<base::ReadCloser> body,
                               int64_t bodyLength) const {
  return FinishCall(std::move(ret), DoRequestWith64(l, method, url1, bodyType, std::move(body), bodyLength),
                    ResponseError);
}

base::Error Client::Call(Logger* l, JsonTarget ret, std::string_view method, std::string_view url1) const {
  // A null body with length 0: the Content-Type header is still set, but no body is sent, even for
  // GET.
  return FinishCall(std::move(ret), DoRequestWith(l, method, url1, "application/x-www-form-urlencoded", nullptr, 0),
                    ResponseError);
}

}  // namespace rpc::v2
