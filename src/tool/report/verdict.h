// The verdict of a run as the report shows it: the rules' findings over the
// record, with the location answers that annotation found, and the summary
// lines with their addresses annotated like the rest of the report.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnosis/finding.h"
#include "diagnosis/record_evidence.h"
#include "record/record.h"
#include "report/annotate.h"

namespace report {

// Collects the answers of a location lookup while annotation asks it: the
// text shown for each address, and its parts, for the rules. Wraps the
// lookup that does the asking, so each address is still asked once.
class PlaceBook {
 public:
  struct Answer {
    diagnosis::Location where;  // the parts the rules compare
    std::string text;           // as the report shows it; empty: none found
    // The Date of the service's reply, when one came with it (also without
    // a location).
    std::optional<record::ServerDate> date;
  };
  using Ask = std::function<Answer(std::string_view ip, std::chrono::steady_clock::time_point deadline)>;

  explicit PlaceBook(Ask ask) : ask_(std::move(ask)) {}

  // The lookup for Annotate: asks, keeps the parts of a found location,
  // returns its text and parts. Annotate calls it from one thread.
  LocationLookup Lookup();

  const diagnosis::Places& places() const { return places_; }
  // The Date of every reply the lookups got, in the order they came.
  const std::vector<record::ServerDate>& dates() const { return dates_; }

 private:
  Ask ask_;
  diagnosis::Places places_;
  std::vector<record::ServerDate> dates_;
};

struct Verdict {
  std::vector<diagnosis::Finding> findings;  // ranked, best first
  std::vector<std::string> lines;            // "[code] sentence (evidence)", annotated
};

// Judges `r`. `locations` is what annotation showed for each address of the
// report: an address the summary names gets the same annotation, so the
// summary reads like the rest of the report (a finding that compares places
// also names the parts it compared).
Verdict Judge(const record::Record& r, const diagnosis::Places& places, const std::vector<record::Location>& locations,
              const diagnosis::RunHosts& hosts);

// The report's last section: the "SUMMARY" banner and one line per finding.
std::string SummarySection(const std::vector<std::string>& lines);

}  // namespace report
