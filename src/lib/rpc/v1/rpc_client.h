// The first-generation RPC client: the HTTP call layer of the storage upload
// client. On top of a plain exchange it puts a request id ("X-Reqid", from
// the caller's Logger) and a user agent on every request, hands the
// service's "X-Log" reply lines to the Logger, decodes JSON replies into the
// caller's result and turns every unsuccessful reply into one ErrorInfo.
//
// Thread-safety: a Client is an immutable handle on a shared transport; any
// number of threads may call any operation at once, with one Client and one
// Logger (whose ReqId/Xput must then accept concurrent calls).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "base/result.h"
#include "net/request.h"
#include "net/transport.h"
#include "rpc/common.h"
#include "rpc/v1/logger.h"

namespace rpc::v1 {

using rpc::Form;
using rpc::JsonTarget;
using rpc::Response;

// The user agent sent with every request that carries none of its own.
// Starts as this library's own text; the storage client's configuration
// replaces it at start-up. Reads and writes are safe from any thread.
std::string UserAgent();
void SetUserAgent(std::string ua);

// The error record of a failed call (fields and texts: rpc::CallErrorInfo).
// Recover it from a base::Error with err.As<rpc::v1::ErrorInfo>().
class ErrorInfo final : public rpc::CallErrorInfo {};

// The ErrorInfo of a reply: Details, Reqid and Code from the reply, Err from
// a JSON error body ({"error": "..."}) of a reply with status above 299.
base::Error ResponseError(const Response& resp);

// Finishes a call: a 2xx reply with a body is decoded into `ret` (when
// given); 200 and 204 then succeed, every other status is ResponseError.
base::Error callRet(JsonTarget ret, const Response& resp);

class Client {
 public:
  explicit Client(std::shared_ptr<net::Transport> transport) : transport_(std::move(transport)) {}

  // The underlying HTTP client, for plain exchanges without request id,
  // user agent or logger.
  const std::shared_ptr<net::Transport>& transport() const { return transport_; }

  // Request operations. A null logger sends no request id and hands the
  // reply's log lines to nobody. They fail without sending anything when the
  // URL does not parse, and return the transport's error when sending fails.
  base::Result<Response> Head(Logger* l, std::string_view url) const;
  base::Result<Response> Get(Logger* l, std::string_view url) const;
  base::Result<Response> Delete(Logger* l, std::string_view url) const;
  base::Result<Response> PostEx(Logger* l, std::string_view url) const;
  // `body` yields exactly `bodyLength` bytes (null for no body).
  base::Result<Response> PostWith(Logger* l, std::string_view url1, std::string_view bodyType,
                                  std::unique_ptr<base::ReadCloser> body, std::ptrdiff_t bodyLength) const;
  base::Result<Response> PostWith64(Logger* l, std::string_view url1, std::string_view bodyType,
                                    std::unique_ptr<base::ReadCloser> body, int64_t bodyLength) const;
  base::Result<Response> PostWithForm(Logger* l, std::string_view url1, const Form& data) const;
  base::Result<Response> PostWithJson(Logger* l, std::string_view url1, const nlohmann::json& data) const;
  // Sends a request the caller has built, adding request id and user agent.
  base::Result<Response> Do(Logger* l, net::Request& req) const;

  // Call operations: send, then callRet. `ret` is where a JSON reply goes:
  // `&record` or nullptr.
  base::Error CallWithForm(Logger* l, JsonTarget ret, std::string_view url1, const Form& param) const;
  base::Error CallWithJson(Logger* l, JsonTarget ret, std::string_view url1, const nlohmann::json& param) const;
  base::Error CallWith(Logger* l, JsonTarget ret, std::string_view url1, std::string_view bodyType,
                       std::unique_ptr<base::ReadCloser> body, std::ptrdiff_t bodyLength) const;
  base::Error CallWith64(Logger* l, JsonTarget ret, std::string_view url1, std::string_view bodyType,
                         std::unique_ptr<base::ReadCloser> body, int64_t bodyLength) const;
  // A POST with "Content-Type: application/x-www-form-urlencoded" and an
  // empty body.
  base::Error Call(Logger* l, JsonTarget ret, std::string_view url1) const;
  base::Error GetCall(Logger* l, JsonTarget ret, std::string_view url1) const;
  // GET of url1 + ("&" or "?") + the encoded form, the separator also when
  // the form is empty.
  base::Error GetCallWithForm(Logger* l, JsonTarget ret, std::string_view url1, const Form& param) const;
  base::Error DeleteCall(Logger* l, JsonTarget ret, std::string_view url) const;

 private:
  base::Result<Response> Simple(Logger* l, std::string method, std::string_view url) const;

  std::shared_ptr<net::Transport> transport_;
};

}  // namespace rpc::v1
