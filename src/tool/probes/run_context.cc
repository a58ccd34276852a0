#include "probes/run_context.h"

#include "base/random_id.h"
#include "platform/process.h"
#include "probes/tcp_connect.h"

namespace probes {

RunContext LiveRunContext(const settings::Settings& settings, record::Recorder& recorder) {
  return RunContext{
      settings,
      recorder,
      [](const std::string& program, const std::vector<std::string>& args) {
        platform::ProcessResult r = platform::RunProcess(program, args);
        return CmdResult{std::move(r.output), std::move(r.err)};
      },
      [](const net::TransportOptions& o) { return net::NewCurlTransport(o); },
      [] { return std::chrono::system_clock::now(); },
      [] { return base::RandomId(); },
      TcpConnectOnce,
      [] { return std::chrono::steady_clock::now(); },
      SystemAddresses,
      SystemHasRoute,
  };
}

}  // namespace probes
