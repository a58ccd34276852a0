// A Transport for unit tests that answers from a script instead of the
// network and records every request it was handed (with its body read out).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "net/transport.h"

namespace testing_support {

struct ScriptedReply {
  int status = 200;
  // The status as the response gives it ("200 OK"); empty: the code alone.
  std::string status_text;
  // Header lines in order; a name may repeat.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Declared length; -2 means "the body's size", -1 undeclared.
  int64_t content_length = -2;
  // When set, the exchange fails with this text before any response.
  std::string fail;
  // The connection the reply came over: when it has an address, the handler
  // is told it (OnConnected) before the response. Both are the exchange's
  // result, as a real transport measures them.
  net::Connection conn;
  net::Timings timings;
  // Runs once the body has been handed over, before the exchange ends: a
  // test waits there for what the body set off.
  std::function<void()> after_body;
};

// A reply with `status`, a Content-Type when `content_type` is not empty,
// and `body`, declared as `content_length` says (ScriptedReply).
ScriptedReply Reply(int status, std::string content_type, std::string body, int64_t content_length = -2);

struct RecordedRequest {
  std::string method;
  std::string url;
  std::string host;        // the Host override
  std::string connect_to;  // the address aimed at
  net::Headers header;
  bool has_body = false;
  std::string body;
  int64_t content_length = 0;
};

class ScriptedTransport final : public net::Transport {
 public:
  // Every request gets the reply `make(request)` returns.
  explicit ScriptedTransport(std::function<ScriptedReply(const RecordedRequest&)> make) : make_(std::move(make)) {}
  // Every request gets the same reply.
  explicit ScriptedTransport(ScriptedReply fixed) : make_([fixed](const RecordedRequest&) { return fixed; }) {}

  net::RoundTripResult RoundTrip(net::Request& req, net::ResponseHandler& h) override;

  std::vector<RecordedRequest> requests() const;

 private:
  std::function<ScriptedReply(const RecordedRequest&)> make_;
  mutable std::mutex mu_;
  std::vector<RecordedRequest> requests_;  // guarded by mu_
};

}  // namespace testing_support
