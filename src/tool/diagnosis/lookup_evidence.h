// Filling the name-resolution part of the evidence from a parsed dig or
// nslookup run of the URL's host.
#pragma once

#include "diagnosis/dns_parse.h"
#include "diagnosis/evidence.h"

namespace diagnosis {

// Keeps `lookup` as the evidence's lookup when its output was understood
// (an answer, NXDOMAIN and the like, or a plain "no server answered");
// output in an unknown form leaves the evidence without a lookup, so no
// rule stands on it.
void ApplyLookup(const DnsLookup& lookup, Evidence& e);

}  // namespace diagnosis
