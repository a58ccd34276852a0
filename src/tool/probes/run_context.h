// What every probe of a run works with: the settings, the record being built
// and the seams to the world outside (programs, HTTP, TCP connects, the
// clocks, new identifiers).
//
// main() builds one for the process (LiveRunContext) and hands it down by
// reference; nothing below reaches a process-wide copy. A test builds its
// own with scripted seams, so a whole run can be replayed without a network,
// a program or a clock of its own choosing.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "net/transport.h"
#include "probes/dual_stack.h"
#include "probes/latency_probe.h"
#include "record/recorder.h"
#include "settings/settings.h"

namespace probes {

// What one network command gave.
struct [[nodiscard]] CmdResult {
  std::string output;  // standard output and error together, as written
  base::Error err;     // start failure, "exit status N", or empty
};

struct RunContext {
  using RunProgram = std::function<CmdResult(const std::string& program, const std::vector<std::string>& args)>;
  using NewTransport = std::function<std::shared_ptr<net::Transport>(const net::TransportOptions&)>;
  using WallClock = std::function<std::chrono::system_clock::time_point()>;
  using NewId = std::function<std::string()>;

  const settings::Settings& settings;
  record::Recorder& recorder;
  // Runs `program` (looked up on PATH) with `args`, one element per
  // argument, and waits for it to end. Safe from several threads at once.
  RunProgram run_program;
  // A new HTTP transport with the given options; each fetch takes its own.
  NewTransport new_transport;
  // The time of day of the record's start and end times.
  WallClock now;
  // A fresh random identifier (the report's, a resolver probe's name, an
  // upload's key and the request ids of its storage calls). Safe from
  // several threads at once: the resumable upload's workers call it.
  NewId new_id;
  // One timed TCP connect to a download's node, for its latency under load.
  LatencyProbe::ConnectFn tcp_connect;
  // The clock of the probes' own durations (time to the response header,
  // the latency samples): steady, unlike `now`.
  LatencyProbe::Clock monotonic;
  // The addresses of a download's host and whether each is routable from
  // here: whether the host is measured over each family (dual_stack.h).
  // Left empty, the host is taken to have one family.
  ResolveAddressesFn resolve_addresses;
  HasRouteFn has_route;
};

// The seams of a real run: platform::RunProcess, libcurl, the system clock,
// base::RandomId, TcpConnectOnce, std::chrono::steady_clock,
// getaddrinfo and a UDP connect (SystemAddresses, SystemHasRoute).
RunContext LiveRunContext(const settings::Settings& settings, record::Recorder& recorder);

}  // namespace probes
