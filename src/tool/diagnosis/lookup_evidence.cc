/*
 * Copies a lookup into the evidence only when Understood accepts it; otherwise e.lookup keeps its
 * earlier value.
 */
#include "diagnosis/lookup_evidence.h"

namespace diagnosis {

void ApplyLookup(const DnsLookup& lookup, Evidence& e) {
  if (Understood(lookup)) e.lookup = lookup;
}

}  // namespace diagnosis
