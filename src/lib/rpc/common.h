// Building blocks shared by both generations of the RPC client: the form
// type and its encoder, the result target that a JSON reply is decoded
// into, the standard reason phrases, and the exchange that buffers a reply.
//
// Each generation exposes these under its own namespace; nothing here keeps
// state, so both may use it from any number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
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

}  // namespace rpc
