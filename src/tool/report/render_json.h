// The JSON twin of the text report: the same record as data, described by
// docs/report.schema.json ("schema": "korvanix-report/1").
//
// Figures are numbers with their unit in the key (connect_ms, body_bytes);
// times are RFC 3339 in UTC with an explicit offset; secrets are masked as in
// the text (the record holds them masked). Each address that a finding names
// carries its location answer beside it, and "locations" lists the answer of
// every address the text shows. Each command finding carries what it
// measured ("measured"): its output read by the parser of its kind (ping,
// route trace, name lookup), null when the output was not understood.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "diagnosis/finding.h"
#include "record/record.h"

namespace report {

inline constexpr char kSchemaId[] = "korvanix-report/1";

// The "status" of a lookup's figures when the tool said no server answered.
inline constexpr char kNoReplyStatus[] = "no reply";

// `verdict`: the run's findings, ranked, as the report's SUMMARY shows them.
nlohmann::ordered_json RenderJson(const record::Record& r, const std::vector<record::Location>& locations,
                                  const std::vector<diagnosis::Finding>& verdict);

// "2026-12-15T13:13:10.123+00:00"
std::string Rfc3339(record::Time t);

}  // namespace report
