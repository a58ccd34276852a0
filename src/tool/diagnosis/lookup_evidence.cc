#include "diagnosis/lookup_evidence.h"

#include <algorithm>

namespace diagnosis {

void ApplyLookup(const DnsLookup& lookup, Evidence& e) {
  // Addresses in the answer are an answer, whether or not the rest of the
  // output (header, server) was there to read.
  e.url_host_resolved = !lookup.addresses.empty();
  for (const std::string& a : lookup.addresses) {
    if (std::find(e.resolved_addresses.begin(), e.resolved_addresses.end(), a) == e.resolved_addresses.end())
      e.resolved_addresses.push_back(a);
  }
  e.dns_server = lookup.server;
  e.dns_status = lookup.answered || !lookup.addresses.empty() ? lookup.status : "no answer";
}

}  // namespace diagnosis
