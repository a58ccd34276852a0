// Location annotation: every IPv4 and IPv6 address in the report text gets
// its location appended in brackets, "1.2.3.4[Region City Isp]".
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "record/record.h"

namespace report {

// Looks up the location text of `ip` (empty: none found), giving up by
// `deadline`.
using LocationLookup = std::function<std::string(std::string_view ip, std::chrono::steady_clock::time_point deadline)>;

// Annotates `str`: first every match of the IPv4 pattern, then, on that
// result, every match of the IPv6 pattern (which includes the white space
// around an address). Matches are found left to right without overlap and
// each distinct match text is looked up once: a found location is cached
// for the rest of the annotation, an empty one is not, so a later
// occurrence is asked again. Once `deadline` has passed no further lookup
// is made; addresses without a cached location then stay as they are.
// Runs in time linear in the text (plus the lookups).
// When `answers` is given, each distinct address (white space around it
// dropped) is added to it once, in the order first met, with the location
// found (empty when none was).
std::string Annotate(std::string_view str, const LocationLookup& lookup, std::chrono::steady_clock::time_point deadline,
                     std::vector<record::Location>* answers = nullptr);

// Annotate with the location service, bounded to 60 s in all.
std::string IpLocTaobao(std::string_view str, std::vector<record::Location>* answers = nullptr);

}  // namespace report
