#include "probes/server_dates.h"

#include "record/server_dates.h"

namespace probes {

std::shared_ptr<net::Transport> RecordingServerDates(std::shared_ptr<net::Transport> inner, const RunContext& ctx) {
  return std::make_shared<record::DateWatchingTransport>(
      std::move(inner), ctx.now, [&rec = ctx.recorder](record::ServerDate d) {
        rec.Update([&](record::Record& r) { r.server_dates.push_back(std::move(d)); });
      });
}

}  // namespace probes
