/*
 * Turns each record::Section into its banner with one case per enumerator; only kDownloadFrom and
 * kRangeDownloadFrom add the caller's `from`, after a space.
 */
#include "record/section.h"

namespace record {

std::string SectionTitle(Section section, std::string_view from) {
  switch (section) {
    case Section::kPing:
      return "PING";
    case Section::kTraceroute:
      return "TRACEROUTE";
    case Section::kTracert:
      return "TRACERT";
    case Section::kDig:
      return "DIG";
    case Section::kNslookup:
      return "NSLOOKUP";
    case Section::kGeneralDownload:
      return "GENERAL DOWNLOAD";
    case Section::kRangeDownload:
      return "RANGE DOWNLOAD";
    case Section::kDownloadFrom:
      return "DOWNLOAD FROM " + std::string(from);
    case Section::kRangeDownloadFrom:
      return "RANGE DOWNLOAD FROM " + std::string(from);
    case Section::kDownloadViaProxy:
      return "DOWNLOAD VIA PROXY";
    case Section::kDownloadOverIpv4:
      return "DOWNLOAD OVER IPV4";
    case Section::kDownloadOverIpv6:
      return "DOWNLOAD OVER IPV6";
  }
  // Reached only for a value outside the listed enumerators, which gets an empty banner.
  return {};
}

}  // namespace record
