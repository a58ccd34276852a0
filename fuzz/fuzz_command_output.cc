// The parsers of the diagnostic commands' output (ping, traceroute/tracert,
// dig, nslookup), which read whatever a command printed. Any input must
// parse without a crash, and the figures must stay consistent: loss within
// 0-100 %, min <= avg <= max, a hop's timeouts equal to its lost probes, and
// only real addresses among the answers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "diagnosis/address.h"
#include "diagnosis/dns_parse.h"
#include "diagnosis/ping_parse.h"
#include "diagnosis/route_parse.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);

  diagnosis::PingStats ping = diagnosis::ParsePing(in);
  FUZZ_CHECK(ping.sent >= 0 && ping.received >= 0);
  FUZZ_CHECK(ping.loss_percent.has_value() == (ping.sent > 0));
  if (ping.loss_percent) FUZZ_CHECK(*ping.loss_percent >= 0 && *ping.loss_percent <= 100);
  FUZZ_CHECK(ping.min_ms.has_value() == ping.avg_ms.has_value() && ping.avg_ms.has_value() == ping.max_ms.has_value());
  if (ping.avg_ms) FUZZ_CHECK(*ping.min_ms <= *ping.avg_ms * (1 + 1e-9) && *ping.avg_ms <= *ping.max_ms * (1 + 1e-9));
  FUZZ_CHECK(ping.address.empty() || diagnosis::IsIpAddress(ping.address));

  diagnosis::Route route = diagnosis::ParseRoute(in);
  for (const diagnosis::Hop& hop : route.hops) {
    int lost = 0;
    for (const auto& rtt : hop.rtts_ms) lost += rtt ? 0 : 1;
    FUZZ_CHECK(hop.timeouts == lost);
    FUZZ_CHECK(hop.address.empty() || diagnosis::IsIpAddress(hop.address));
  }
  FUZZ_CHECK(!route.reached || !route.target.empty());

  for (const diagnosis::DnsLookup& dns : {diagnosis::ParseDig(in), diagnosis::ParseNslookup(in)}) {
    for (const auto& a : dns.addresses) FUZZ_CHECK(diagnosis::IsIpAddress(a));
    FUZZ_CHECK(!dns.nxdomain || dns.answered);
    FUZZ_CHECK(dns.server.empty() || diagnosis::IsIpAddress(dns.server));
  }
  return 0;
}
