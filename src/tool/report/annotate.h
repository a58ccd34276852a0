// Location annotation: every IPv4 and IPv6 address in the report text gets
// its location appended in brackets, "1.2.3.4[Region City Isp]"; an IPv6
// address in brackets gets it after the closing one, "[::1][Region]:8080".
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "record/record.h"

namespace report {

// A location answer: the text the report shows (empty: none found) and the
// parts it was made of, each empty when the service gave none.
struct Place {
  std::string text;
  std::string country, region, city, isp;
};

// Looks up the location of `ip`, giving up by `deadline`.
using LocationLookup = std::function<Place(std::string_view ip, std::chrono::steady_clock::time_point deadline)>;

// Annotates `str`: first every match of the IPv4 pattern, then, on that
// result, every match of the IPv6 pattern (which includes the white space
// around an address). Matches are found left to right without overlap and
// each distinct match text is looked up once: a found location is cached
// for the rest of the annotation, an empty one is not, so a later
// occurrence is asked again. At most kMaxAddresses distinct addresses are
// looked up; the rest stay as they are. A location text, and each of its
// parts, is cut to kMaxLocationChars whole characters and passed through
// base::SanitizeServerText. Once `deadline` has passed no further lookup
// is made; addresses without a cached location then stay as they are.
// Runs in time linear in the text (plus the lookups).
inline constexpr size_t kMaxAddresses = 1000;
inline constexpr size_t kMaxLocationChars = 128;

// When `answers` is given, each distinct address (white space around it
// dropped) is added to it once, in the order first met, with the location
// shown and its parts (all empty when none is shown).
std::string Annotate(std::string_view str, const LocationLookup& lookup, std::chrono::steady_clock::time_point deadline,
                     std::vector<record::Location>* answers = nullptr);

// The bound on annotating one report with the location service.
inline constexpr std::chrono::seconds kAnnotationBound{60};

}  // namespace report
