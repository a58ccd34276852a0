// The Date header of every response a service sends the run: the echo
// services, the location service and the upload service. The clients of
// those services take their transport from the tool; wrapping it tells the
// tool each final response's Date without the client knowing.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "net/transport.h"
#include "record/record.h"

namespace record {

// The entry for a response to a request for `url` that said `date`: the
// URL's host and port as written (the whole URL when it does not parse),
// the value made safe, `received` as given.
ServerDate ServerDateOf(std::string_view url, std::string_view date, Time received);

// A transport that passes every exchange to `inner` and, when a final
// response (not a redirect) carries a Date header, calls `seen` with its
// entry, stamped with `now()`, on the exchange's thread before the response
// goes on to the caller's handler. `seen` and `now` must be safe from as
// many threads as `inner` is used from.
// This machine's clock, as the run reads it.
using WallClock = std::function<Time()>;

class DateWatchingTransport final : public net::Transport {
 public:
  using Seen = std::function<void(ServerDate)>;

  DateWatchingTransport(std::shared_ptr<net::Transport> inner, WallClock now, Seen seen)
      : inner_(std::move(inner)), now_(std::move(now)), seen_(std::move(seen)) {}

  net::RoundTripResult RoundTrip(net::Request& req, net::ResponseHandler& h) override;

 private:
  std::shared_ptr<net::Transport> inner_;
  WallClock now_;
  Seen seen_;
};

}  // namespace record
