// From what a run recorded to what the rules judge: the figures of the
// evidence read out of the typed record, the command transcripts parsed,
// and the location answers of the addresses placed beside them.
#pragma once

#include <map>
#include <string>

#include "diagnosis/evidence.h"
#include "record/record.h"

namespace diagnosis {

// Location answers by address (the address as the report shows it, without
// brackets or zone).
using Places = std::map<std::string, Location, std::less<>>;

// What the record does not say about the run's set-up.
struct RunHosts {
  std::string origin_host;       // the service's origin download host (port allowed)
  std::string public_ping_host;  // the public reference host pinged
  std::string upload_host;       // the upload service's host (port allowed)
};

// Fills the evidence from `r`:
// - the URL's host from the base info's test URL (in its ASCII form), its
//   lookup from the dig or nslookup run of that host, the pings by the host
//   each one targeted (the URL's host, or the -from address; the origin; the
//   public host);
// - the client's public address and the resolver from the base info, each
//   placed from `places`;
// - the download from the "GENERAL DOWNLOAD" fetch (or "DOWNLOAD FROM ..."),
//   its node from the address the body came from; the fetch through the
//   proxy from "DOWNLOAD VIA PROXY"; a Date header of each fetch that got a
//   response beside the local clock when it came;
// - the upload from the first upload finding;
// - how the run ended.
// Location texts from the service are cut to a short length here: they end
// up in the summary's lines.
Evidence EvidenceFromRecord(const record::Record& r, const Places& places, const RunHosts& hosts);

// The address in `text` (an echo service's answer, "1.2.3.4\n"): the first
// address on any of its lines (FirstAddress); empty when none is.
std::string EchoedAddress(std::string_view text);

}  // namespace diagnosis
