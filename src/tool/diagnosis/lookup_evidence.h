// Filling the name-resolution part of the evidence from a parsed dig or
// nslookup run of the URL's host.
#pragma once

#include "diagnosis/dns_parse.h"
#include "diagnosis/evidence.h"

namespace diagnosis {

// The host resolved when the output holds answer addresses; NXDOMAIN, an
// empty answer and no answer at all are failures. Sets url_host_resolved,
// resolved_addresses (appended, without repeats), dns_server and dns_status
// ("no answer" when none came).
void ApplyLookup(const DnsLookup& lookup, Evidence& e);

}  // namespace diagnosis
