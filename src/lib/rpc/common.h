// Building blocks shared by both generations of the RPC client: the form
// type and its encoder, the result target that a JSON reply is decoded
// into, the standard reason phrases, the exchange that buffers a reply, and
// the call path both walk: request id and user agent on the request, the
// reply's log lines to the logger, the error record of a failed call.
//
// Each generation exposes these under its own namespace; nothing here keeps
// state, so both may use it from any number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "base/result.h"
#include "net/transport.h"

namespace rpc {

// A form: each key with its values in order.
using Form = std::map<std::string, std::vector<std::string>>;

// "key=value" pairs joined by "&", keys ascending, one pair per value, keys
// and values query-escaped. An empty form gives an empty text.
std::string EncodeForm(const Form& form);

// A reply with its whole body in memory. Replies of the RPC layer are small
// service answers; the body needs no closing.
using Response = net::BufferedResponse;

// The largest reply body the RPC layer holds in memory.
inline constexpr int64_t kMaxReplyBody = int64_t{64} << 20;

// Where a JSON reply goes: any value that nlohmann::json can convert into
// (a record with a from_json, nlohmann::json itself, a map, ...), or absent.
// Converts implicitly from a pointer, so callers write `&ret` or `nullptr`.
class JsonTarget {
 public:
  JsonTarget() = default;
  JsonTarget(std::nullptr_t) {}  // NOLINT: implicit on purpose
  template <class T>
  JsonTarget(T* ret) {  // NOLINT: implicit on purpose
    if (ret != nullptr) fill_ = [ret](const nlohmann::json& j) { j.get_to(*ret); };
  }

  bool present() const { return static_cast<bool>(fill_); }

  // Decodes the first JSON value of `body` into the target. An empty body is
  // ErrEOF(); a syntax error or a value of the wrong shape is an error with
  // the decoder's text. A JSON null leaves the target as it was.
  base::Error Decode(std::string_view body) const;

 private:
  std::function<void(const nlohmann::json&)> fill_;
};

// Decodes the first JSON value of `body`, like a stream decoder: what
// follows that value is not looked at. An empty body is ErrEOF().
base::Result<nlohmann::json> DecodeFirst(std::string_view body);

// The standard reason phrase of an HTTP status ("Not Found" for 404); empty
// for a code without one.
std::string_view StatusText(int64_t code);

// The media type of a reply: the first "Content-Type" value cut at the first
// ";" and trimmed of blanks.
std::string MediaType(const net::Headers& header);

// The reply declares a body: a Content-Length other than 0, or none at all.
inline bool MayHaveBody(const Response& r) { return r.resp.content_length != 0; }

// Sends `req` through `t` and collects the reply. A failure while sending or
// while reading the body is returned as the transport's error.
base::Result<Response> Exchange(net::Transport& t, net::Request& req);

// Builds a request for `method` on `url`; fails when the URL does not parse.
base::Result<net::Request> NewRequest(std::string method, std::string_view url);

// `url`, then "&" when it already holds a "?" and "?" otherwise, then `query`.
std::string AppendQuery(std::string_view url, std::string_view query);

// Builds a request for `method` on `url` that sends `length` bytes of `body`
// (null: none) with "Content-Type: `type`".
base::Result<net::Request> NewBodyRequest(std::string method, std::string_view url, std::string_view type,
                                          std::unique_ptr<base::ReadCloser> body, int64_t length);

// A request body with its content type and length.
struct Body {
  std::string_view type;
  std::unique_ptr<base::ReadCloser> reader;
  int64_t length = 0;
};
// The form encoded (EncodeForm) as "application/x-www-form-urlencoded".
Body FormBody(const Form& form);
// `data` as compact "application/json"; fails when a text in it is not
// UTF-8.
base::Result<Body> JsonBody(const nlohmann::json& data);

// Sends `req` through `t` as a client of either generation does: with a
// request id from `l` as "X-Reqid" (none when `l` is null) and `user_agent`
// unless the request names its own; the reply's "X-Log" values, when it has
// any, go to l->Xput. `Logger` is the generation's logger interface.
template <class Logger>
base::Result<Response> SendLogged(net::Transport& t, Logger* l, net::Request& req, std::string_view user_agent) {
  if (l != nullptr) req.header.Set("X-Reqid", l->ReqId());
  if (req.header.Get("User-Agent").empty()) req.header.Set("User-Agent", std::string(user_agent));
  auto resp = Exchange(t, req);
  if (!resp.ok() || l == nullptr) return resp;
  const auto& logs = resp->resp.header.Values("X-Log");
  if (!logs.empty()) l->Xput(logs);
  return resp;
}

// The error record of a failed call, as both generations keep it; each
// derives its own ErrorInfo from it, so that err.As<>() tells them apart.
class CallErrorInfo : public base::ErrorObject {
 public:
  std::string Err;                   // the service's message
  std::string Reqid;                 // the reply's "X-Reqid"
  std::vector<std::string> Details;  // every "X-Log" value of the reply
  int64_t Code = 0;                  // the HTTP status

  // Err when not empty, else the standard reason phrase of Code (may be "").
  std::string Error() const;
  // {"error":...,"reqid":...,"details":[...],"code":...}; "" when the
  // record cannot be encoded (a text that is not UTF-8).
  std::string ErrorDetail() const;
  int64_t HttpCode() const { return Code; }

  std::string Message() const override { return Error(); }

 protected:
  CallErrorInfo() = default;
};

// Fills `info` from a reply: Details, Reqid and Code, and Err as
// `error_text(body)` for a JSON reply with a body and a status above 299.
void FillErrorInfo(CallErrorInfo& info, const Response& resp, std::string (*error_text)(std::string_view body));

// Finishes a call: a 2xx reply with a body is decoded into `ret` (when
// given); 200 and 204 then succeed, every other status is
// `response_error(resp)`. A failed exchange is its own error.
base::Error FinishCall(JsonTarget ret, const Response& resp, base::Error (*response_error)(const Response&));
base::Error FinishCall(JsonTarget ret, const base::Result<Response>& resp,
                       base::Error (*response_error)(const Response&));

}  // namespace rpc
