// What a finding's section holds. The probes set it and every reader of a
// record (the renderers, the rules) tells the sections apart by it; the
// banner text is made from it here alone.
#pragma once

#include <string>
#include <string_view>

namespace record {

enum class Section {
  // The diagnostic commands, by the tool whose output they hold.
  kPing,
  kTraceroute,  // traceroute (Linux)
  kTracert,     // tracert (Windows)
  kDig,         // dig (Linux)
  kNslookup,    // nslookup (Windows)
  // The download probe's fetches.
  kGeneralDownload,
  kRangeDownload,
  kDownloadFrom,       // aimed at the -from address
  kRangeDownloadFrom,  // the range download aimed at the -from address
  // Through the environment's proxy, after the main download got no
  // response: whether the proxy gets through.
  kDownloadViaProxy,
  // Held to one address family, after the general download of a host with
  // addresses of both.
  kDownloadOverIpv4,
  kDownloadOverIpv6,
};

// The section's banner: "PING", "GENERAL DOWNLOAD", "DOWNLOAD FROM 10.0.0.1"
// (`from`, the -from address as given, only in the titles of kDownloadFrom
// and kRangeDownloadFrom).
std::string SectionTitle(Section section, std::string_view from = {});

}  // namespace record
