// The diagnostic commands as each system names them: the one place for the
// Windows and the Linux forms of ping, the route trace and the name lookup.
// The download and the upload steps take their commands from here, so the
// two systems' forms can be checked without running either.
#pragma once

#include <string>
#include <string_view>

#include "probes/command_batch.h"

namespace probes {

class CommandTable {
 public:
  explicit CommandTable(bool windows) : windows_(windows) {}

  // Five echo requests to `host` (a name or an address, without a port).
  CmdSpec Ping(const std::string& host) const;
  // The same held to one address family (ping -4, ping -6: both systems
  // have the flags), for a host with addresses of both; the finding records
  // the family.
  CmdSpec PingOver(const std::string& host, bool ipv6) const;
  // The route to `host`: numeric, 3 s per probe, at most 20 hops. tracert
  // reads -w in milliseconds; the value stays 3 as on every system.
  CmdSpec Route(const std::string& host) const;
  // The addresses of `host` from the system's resolver.
  CmdSpec Lookup(const std::string& host) const;

 private:
  bool windows_;
};

// The table of the system the program was built for.
CommandTable SystemCommands();

}  // namespace probes
