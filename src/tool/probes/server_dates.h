// Every service's Date into the run's record, for the probes that ask the
// services while the run goes on.
#pragma once

#include <memory>

#include "net/transport.h"
#include "probes/run_context.h"

namespace probes {

// `inner` wrapped so that each Date goes into `ctx`'s record (server_dates,
// in the order they came), stamped with ctx.now(). The record's lock must
// not be held by the caller.
std::shared_ptr<net::Transport> RecordingServerDates(std::shared_ptr<net::Transport> inner, const RunContext& ctx);

}  // namespace probes
