#include "probes/command_table.h"

#include "platform/os.h"

namespace probes {

CmdSpec CommandTable::Ping(const std::string& host) const {
  return {std::string(kPingTitle), "ping", {windows_ ? "-n" : "-c", "5", host}};
}

CmdSpec CommandTable::PingOver(const std::string& host, bool ipv6) const {
  CmdSpec ping = Ping(host);
  ping.arg.insert(ping.arg.begin(), ipv6 ? "-6" : "-4");
  ping.family = ipv6 ? "ipv6" : "ipv4";
  return ping;
}

CmdSpec CommandTable::Route(const std::string& host) const {
  if (windows_) return {std::string(kTracertTitle), "tracert", {"-d", "-w", "3", "-h", "20", host}};
  return {std::string(kTracerouteTitle), "traceroute", {"-n", "-w", "3", "-m", "20", "-q", "4", host}};
}

CmdSpec CommandTable::Lookup(const std::string& host) const {
  if (windows_) return {std::string(kNslookupTitle), "nslookup", {host}};
  return {std::string(kDigTitle), "dig", {host}};
}

CommandTable SystemCommands() { return CommandTable(platform::kWindowsBuild); }

}  // namespace probes
