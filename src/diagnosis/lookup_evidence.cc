/*
 * Copies a DNS lookup into the evidence record, adding its addresses to those already there while
 * skipping duplicates.
 */
#include "diagnosis/lookup_evidence.h"

#include <algorithm>

namespace diagnosis {

void ApplyLookup(const DnsLookup& lookup, Evidence& e) {
  // Counts as resolved only when the server answered with at least one address.
  e.url_host_resolved = lookup.answered && !lookup.addresses.empty();
  for (const std::string& a : lookup.addresses) {
    if (std::find(e.resolved_addresses.begin(), e.resolved_addresses.end(), a) == e.resolved_addresses.end())
      e.resolved_addresses.push_back(a);
  }
  e.dns_server = lookup.server;
  // With no answer, any status the lookup carries is replaced by "no answer".
  e.dns_status = lookup.answered ? lookup.status : "no answer";
}

}  // namespace diagnosis
