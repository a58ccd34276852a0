/*
 * Builds the ping, route-trace and name-lookup commands in either the Windows or the Linux form,
 * chosen by the one flag the table holds. PingOver starts from Ping and adds only the family flag
 * and label, so the two share one argument layout.
 */
#include "probes/command_table.h"

#include "platform/os.h"

namespace probes {

CmdSpec CommandTable::Ping(const std::string& host) const {
  return {record::Section::kPing, "ping", {windows_ ? "-n" : "-c", "5", host}};
}

CmdSpec CommandTable::PingOver(const std::string& host, bool ipv6) const {
  CmdSpec ping = Ping(host);
  // The family flag goes before the count flag and the host stays last. On Linux, Ping("h") gives
  // -c 5 h, and PingOver("h", true) gives -6 -c 5 h.
  ping.arg.insert(ping.arg.begin(), ipv6 ? "-6" : "-4");
  ping.family = ipv6 ? "ipv6" : "ipv4";
  return ping;
}

CmdSpec CommandTable::Route(const std::string& host) const {
  if (windows_) return {record::Section::kTracert, "tracert", {"-d", "-w", "3", "-h", "20", host}};
  return {record::Section::kTraceroute, "traceroute", {"-n", "-w", "3", "-m", "20", "-q", "4", host}};
}

CmdSpec CommandTable::Lookup(const std::string& host) const {
  if (windows_) return {record::Section::kNslookup, "nslookup", {host}};
  return {record::Section::kDig, "dig", {host}};
}

CommandTable SystemCommands() { return CommandTable(platform::kWindowsBuild); }

}  // namespace probes
