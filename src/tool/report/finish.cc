#include "report/finish.h"

#include "base/server_text.h"
#include "platform/console.h"
#include "platform/output_file.h"
#include "report/annotate.h"
#include "report/mail_notify.h"
#include "report/render_json.h"
#include "report/render_text.h"
#include "report/verdict.h"

namespace report {

std::string ToCrlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    // Windows commands print CR LF already; adding another CR would make
    // CR CR LF, which editors show as an extra blank line.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out.push_back('\r');
    out.push_back(text[i]);
  }
  return out;
}

std::string JsonReportName(std::string_view id) { return "korvanix.result." + std::string(id) + ".json"; }

std::string TextReportPath(std::string_view id) { return "./korvanix.result." + std::string(id) + ".txt"; }

std::string JsonReportPath(std::string_view id) { return "./" + JsonReportName(id); }

ComposedReport ComposeReport(record::Record& r, const settings::Settings& settings, const PlaceBook::Ask& locate) {
  ComposedReport out;
  const std::string text = RenderText(r);
  // Every address of the report is looked up once, before the run is
  // judged: the rules compare where the client, its resolver and the node
  // are, and the summary shows the same locations.
  PlaceBook book(locate);
  std::vector<record::Location> locations;
  out.text = Annotate(r.windows ? ToCrlf(text) : text, book.Lookup(),
                      std::chrono::steady_clock::now() + kAnnotationBound, &locations);
  // The location service's replies are the run's last: their Dates close
  // the record's list.
  r.server_dates.insert(r.server_dates.end(), book.dates().begin(), book.dates().end());
  out.verdict = Judge(r, book.places(), locations,
                      {settings.origin_download_host, settings.public_ping_host, settings.upload_host});
  const std::string summary = SummarySection(out.verdict.lines);
  out.text += r.windows ? ToCrlf(summary) : summary;

  // Command output may hold bytes that are not UTF-8 (a GBK console that
  // decoding could not read); the JSON carries U+FFFD for them.
  out.json = RenderJson(r, locations, out.verdict.findings)
                 .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
             "\n";
  return out;
}

std::string makeReport(record::Record& r, const FinishSeams& seams) {
  const settings::Settings& s = seams.settings;
  const ComposedReport composed = ComposeReport(r, s, seams.locate);
  const std::string& report = composed.text;
  const std::string& json = composed.json;
  const Verdict& verdict = composed.verdict;

  const std::string path = TextReportPath(r.id);
  const base::Error write_err = platform::WriteFileAtomic(path, report);
  if (write_err.failed()) {
    platform::OutLine("Write report to file failed => " + write_err.message());
    platform::OutLine(report);
  } else if (base::Error jerr = platform::WriteFileAtomic(JsonReportPath(r.id), json); jerr.failed()) {
    platform::OutLine("Write JSON report to file failed => " + jerr.message());
  }

  // What is wrong, said first: before the mail and the identifier.
  platform::OutLine("Summary:");
  for (const std::string& line : verdict.lines) platform::OutLine(line);

  platform::Out("Send back report to zarvo...");
  base::Error mail_err =
      MailNotify(s, seams.smtp, r.id, report, {Attachment{JsonReportName(r.id), "application/json", json}});
  platform::OutLine(mail_err.failed() ? "Failed." : "Done.");
  if (mail_err.failed()) {
    // Support never gets this report by itself: say why, and where the
    // user finds it to send it by hand. The reason may quote the mail
    // server's reply.
    platform::OutLine("Mail error => " + base::SanitizeServerText(mail_err.message()));
    platform::OutLine(write_err.failed()
                          ? "The report is printed above: please send it to " + s.mail_to + " by hand."
                          : "The report is saved in " + path + ": please send it to " + s.mail_to + " by hand.");
  }
  platform::OutLine("Report ID: " + r.id);
  return write_err.failed() ? std::string() : FullPath(path);
}

}  // namespace report
