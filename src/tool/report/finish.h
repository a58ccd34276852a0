// Report finishing: the text and JSON renderings of the record, line ends,
// location annotation, the report files, the mail, and the console lines
// that tell the user the identifier to quote.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "record/record.h"
#include "report/smtp.h"
#include "report/verdict.h"
#include "settings/settings.h"

namespace report {

// "./korvanix.result.<ID>.txt" and its JSON twin ".json"; the JSON file's
// name alone is also the mail attachment's.
std::string TextReportPath(std::string_view id);
std::string JsonReportPath(std::string_view id);
std::string JsonReportName(std::string_view id);

// What finishing takes from the run beside its record: the settings (the
// mail account and the hosts the rules know), the location service and the
// mail client.
struct FinishSeams {
  const settings::Settings& settings;
  PlaceBook::Ask locate;
  SmtpClient& smtp;
};

// The report of `r` as it is saved and mailed: the text (CR LF line ends for
// a Windows run) with every address annotated with its location and the
// summary at its end, the JSON twin, and the verdict whose lines the console
// shows. Each address is asked of `locate` once, within kAnnotationBound;
// the Date of each of its replies is added to r.server_dates. `settings`
// names the hosts the rules know. Writes no file.
struct ComposedReport {
  std::string text;
  std::string json;
  Verdict verdict;
};
ComposedReport ComposeReport(record::Record& r, const settings::Settings& settings, const PlaceBook::Ask& locate);

// Finishes the report of `r` (whose id names the files; ComposeReport adds
// to it). Blocks until the
// files are written and the mail is sent or has failed. Returns the full
// path of the text report, empty when it could not be written.
std::string makeReport(record::Record& r, const FinishSeams& seams);

// The full path of the file at `path` (relative to the current directory);
// `path` itself when the system cannot tell.
std::string FullPath(const std::string& path);

// Every line feed that no carriage return precedes becomes "\r\n"; a
// CR LF already in the text stays as it is.
std::string ToCrlf(std::string_view text);

}  // namespace report
