/*
 * Implements the first-generation client on top of rpc/common. Every request operation builds a
 * net::Request and funnels into Do, which sends it through SendLogged with the current user agent.
 * Every call operation wraps a request operation in FinishCall with ResponseError, so build and
 * send failures pass through unchanged and unsuccessful replies become an ErrorInfo. The user
 * agent is the one piece of shared mutable state, and one mutex guards it.
 */
#include "rpc/v1/rpc_client.h"

#include <mutex>
#include <utility>

namespace rpc::v1 {
namespace {

// Guards the string UaLocked returns; read or write it only while holding this lock.
std::mutex g_ua_mu;
std::string& UaLocked() {
  // Allocated on first use and never freed, so it stays valid for the rest of the process, static
  // destruction included.
  static std::string* ua = new std::string("C++ zarvo/rpc package");  // guarded by g_ua_mu
  return *ua;
}

// The message of an error reply: its "error" when the body is a JSON
// object whose "error" is a text, else nothing.
std::string ErrorBodyText(std::string_view body) {
  // Anything but an object whose "error" is a string gives empty text, so Error() falls back to
  // the reason phrase: a 400 with {"error":5} or with "{oops" both read "Bad Request".
  auto j = DecodeFirst(body);
  if (!j.ok() || !j->is_object()) return {};
  auto it = j->find("error");
  if (it == j->end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace

std::string UserAgent() {
  std::lock_guard<std::mutex> lock(g_ua_mu);
  // Returns a copy, so the caller keeps its text even if SetUserAgent runs right after.
  return UaLocked();
}

void SetUserAgent(std::string ua) {
  std::lock_guard<std::mutex> lock(g_ua_mu);
  UaLocked() = std::move(ua);
}

base::Error ResponseError(const Response& resp) {
  // The concrete ErrorInfo is what err.As<ErrorInfo>() recovers; FillErrorInfo only sees the base
  // class.
  auto info = std::make_shared<ErrorInfo>();
  FillErrorInfo(*info, resp, ErrorBodyText);
  return base::Error(std::move(info));
}

// The same last step the call operations take, for a reply the caller obtained through a request
// operation.
base::Error callRet(JsonTarget ret, const Response& resp) { return FinishCall(std::move(ret), resp, ResponseError); }

base::Result<Response> Client::Do(Logger* l, net::Request& req) const {
  // UserAgent() is read once per request, so a SetUserAgent affects only requests sent after it.
  return SendLogged(*transport_, l, req, UserAgent());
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
  // Forwards with the length widened to int64_t, so both body paths share PostWith64.
  return PostWith64(l, url1, bodyType, std::move(body), static_cast<int64_t>(bodyLength));
}

base::Result<Response> Client::PostWith64(Logger* l, std::string_view url1, std::string_view bodyType,
                                          std::unique_ptr<base::ReadCloser> body, int64_t bodyLength) const {
  auto req = NewBodyRequest("POST", url1, bodyType, std::move(body), bodyLength);
  // A bad URL returns here, before Do, so nothing is sent and the logger is never asked for a
  // request id.
  if (!req.ok()) return req.error();
  return Do(l, *req);
}

base::Result<Response> Client::PostWithForm(Logger* l, std::string_view url1, const Form& data) const {
  Body b = FormBody(data);
  // b.type views a string literal from FormBody, so it stays valid after b.reader is moved out.
  return PostWith64(l, url1, b.type, std::move(b.reader), b.length);
}

base::Result<Response> Client::PostWithJson(Logger* l, std::string_view url1, const nlohmann::json& data) const {
  auto b = JsonBody(data);
  // A value that cannot be encoded (text that is not UTF-8) returns here, before any request
  // exists.
  if (!b.ok()) return b.error();
  return PostWith64(l, url1, b->type, std::move(b->reader), b->length);
}

base::Error Client::CallWithForm(Logger* l, JsonTarget ret, std::string_view url1, const Form& param) const {
  return FinishCall(std::move(ret), PostWithForm(l, url1, param), ResponseError);
}

base::Error Client::CallWithJson(Logger* l, JsonTarget ret, std::string_view url1, const nlohmann::json& param) const {
  return FinishCall(std::move(ret), PostWithJson(l, url1, param), ResponseError);
}

base::Error Client::CallWith(Logger* l, JsonTarget ret, std::string_view url1, std::string_view bodyType,
                             std::unique_ptr<base::ReadCloser> body, std::ptrdiff_t bodyLength) const {
  return FinishCall(std::move(ret), PostWith(l, url1, bodyType, std::move(body), bodyLength), ResponseError);
}

base::Error Client::CallWith64(Logger* l, JsonTarget ret, std::string_view url1, std::string_view bodyType,
                               std::unique_ptr<base::ReadCloser> body, int64_t bodyLength) const {
  return FinishCall(std::move(ret), PostWith64(l, url1, bodyType, std::move(body), bodyLength), ResponseError);
}

base::Error Client::Call(Logger* l, JsonTarget ret, std::string_view url1) const {
  // A null body with length 0: the request carries the form content type but no body.
  return FinishCall(std::move(ret), PostWith(l, url1, "application/x-www-form-urlencoded", nullptr, 0), ResponseError);
}

base::Error Client::GetCall(Logger* l, JsonTarget ret, std::string_view url1) const {
  return FinishCall(std::move(ret), Get(l, url1), ResponseError);
}

base::Error Client::GetCallWithForm(Logger* l, JsonTarget ret, std::string_view url1, const Form& param) const {
  // The query is appended even when the form is empty, leaving a trailing "?"; a URL that already
  // holds "?" gets "&" instead.
  return FinishCall(std::move(ret), Get(l, AppendQuery(url1, EncodeForm(param))), ResponseError);
}

base::Error Client::DeleteCall(Logger* l, JsonTarget ret, std::string_view url) const {
  return FinishCall(std::move(ret), Delete(l, url), ResponseError);
}

}  // namespace rpc::v1
