// The second-generation RPC client: the design of rpc::v1 with the HTTP
// method as an argument of every operation, forms put into the query for
// GET/HEAD/DELETE, and error messages taken from any JSON error body, or the
// whole body text. Its own types and settings; it shares no state with v1.
//
// Thread-safety: as rpc::v1 — a Client is an immutable handle on a shared
// transport, usable from any number of threads with one Logger.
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
#include "rpc/v2/logger.h"

namespace rpc::v2 {

using rpc::Form;
using rpc::JsonTarget;
using rpc::Response;

// The user agent sent with every request that carries none of its own. A
// constant: nothing in the program replaces it.
const std::string& UserAgent();

// The error record of a failed call (fields and texts: rpc::CallErrorInfo);
// err.As<rpc::v2::ErrorInfo>().
class ErrorInfo final : public rpc::CallErrorInfo {};

// The message of an error body: its "error" member when the body is a JSON
// object whose "error" is a text, else the whole body.
std::string parseError(std::string_view body);

// The ErrorInfo of a reply; Err is parseError(body) for a JSON reply with a
// body and status above 299.
base::Error ResponseError(const Response& resp);

// Finishes a call: a 2xx reply with a body is decoded into `ret` (when
// given); 200 and 204 then succeed, every other status is ResponseError.
// The logger is not used.
base::Error CallRet(Logger* l, JsonTarget ret, const Response& resp);

class Client {
 public:
  explicit Client(std::shared_ptr<net::Transport> transport) : transport_(std::move(transport)) {}

  // The underlying HTTP client, for plain exchanges.
  const std::shared_ptr<net::Transport>& transport() const { return transport_; }

  // Request operations; `method` is sent as given.
  base::Result<Response> DoRequest(Logger* l, std::string_view method, std::string_view url) const;
  base::Result<Response> DoRequestWith(Logger* l, std::string_view method, std::string_view url1,
                                       std::string_view bodyType, std::unique_ptr<base::ReadCloser> body,
                                       std::ptrdiff_t bodyLength) const;
  base::Result<Response> DoRequestWith64(Logger* l, std::string_view method, std::string_view url1,
                                         std::string_view bodyType, std::unique_ptr<base::ReadCloser> body,
                                         int64_t bodyLength) const;
  // "GET", "HEAD" and "DELETE" (exactly so) put the form into the query and
  // send no body; every other method sends it as a form body.
  base::Result<Response> DoRequestWithForm(Logger* l, std::string_view method, std::string_view url1,
                                           const Form& data) const;
  base::Result<Response> DoRequestWithJson(Logger* l, std::string_view method, std::string_view url1,
                                           const nlohmann::json& data) const;
  base::Result<Response> Do(Logger* l, net::Request& req) const;

  // Call operations: send, then CallRet.
  base::Error CallWithForm(Logger* l, JsonTarget ret, std::string_view method, std::string_view url1,
                           const Form& param) const;
  base::Error CallWithJson(Logger* l, JsonTarget ret, std::string_view method, std::string_view url1,
                           const nlohmann::json& param) const;
  base::Error CallWith(Logger* l, JsonTarget ret, std::string_view method, std::string_view url1,
                       std::string_view bodyType, std::unique_ptr<base::ReadCloser> body,
                       std::ptrdiff_t bodyLength) const;
  base::Error CallWith64(Logger* l, JsonTarget ret, std::string_view method, std::string_view url1,
                         std::string_view bodyType, std::unique_ptr<base::ReadCloser> body, int64_t bodyLength) const;
  // `method` with "Content-Type: application/x-www-form-urlencoded" and no
  // body, also for "GET".
  base::Error Call(Logger* l, JsonTarget ret, std::string_view method, std::string_view url1) const;

 private:
  std::shared_ptr<net::Transport> transport_;
};

}  // namespace rpc::v2
