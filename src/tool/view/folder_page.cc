/*
 * Builds the folder page of reports. Summarize boils each decoded twin down to a FolderRow, and
 * BrokenRow stands for a twin that did not decode. FolderPage then writes a summary line, two
 * CountTable tables of first codes (by provider and by region) and one table row per report, all
 * into one Html writer. Twin text reaches the page only through Text and Attr. Raw gets only fixed
 * markup, SeverityClass's fixed class names and percent-encoded page names. Broken rows are
 * counted and listed, but they are left out of both count tables.
 */
#include "view/folder_page.h"

#include <algorithm>
#include <map>

#include "view/html.h"
#include "view/page.h"

namespace view {
namespace {

// Stands in for an empty provider, region or first code, so such reports still get a row and a
// column of their own in the count tables.
constexpr std::string_view kUnknown = "(unknown)";

// Maps a severity onto one of four fixed class names. The result is written with Raw, so a
// severity taken from the twin never reaches the class attribute itself; anything unexpected
// becomes "sev-other".
std::string_view SeverityClass(std::string_view s) {
  if (s == "fault") return "sev-fault";
  if (s == "warning") return "sev-warning";
  if (s == "ok") return "sev-ok";
  return "sev-other";
}

// A table of first codes (columns, most frequent first) by `group` (rows,
// most reports first); each cell shaded by its share of the largest cell.
void CountTable(Html& h, std::string_view id, std::string_view group_name, const std::vector<FolderRow>& rows,
                std::string FolderRow::*group) {
  // counts[group][code] holds each cell; most is the largest cell and is the base of the shading.
  std::map<std::string, std::map<std::string, int64_t>> counts;
  std::map<std::string, int64_t> code_total, group_total;
  int64_t most = 0;
  for (const FolderRow& r : rows) {
    if (r.broken) continue;
    const std::string g = (r.*group).empty() ? std::string(kUnknown) : r.*group;
    const std::string c = r.first_code.empty() ? std::string(kUnknown) : r.first_code;
    // With rows A/x, A/x and B/y: counts[A][x] becomes 2, most becomes 2, code_total is {x:2, y:1}
    // and group_total is {A:2, B:1}.
    most = std::max(most, ++counts[g][c]);
    ++code_total[c];
    ++group_total[g];
  }
  // Sorts by count, largest first; stable_sort keeps the map's alphabetical order among equal
  // counts, so the table comes out the same on every run.
  auto by_count = [](const std::map<std::string, int64_t>& m) {
    std::vector<std::pair<std::string, int64_t>> v(m.begin(), m.end());
    std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return v;
  };
  const auto codes = by_count(code_total);
  h.Raw("<table class=\"counts\"")
      .Attr("id", id)
      .Raw(">\n<thead><tr><th data-sort=\"text\">")
      .Text(group_name)
      .Raw("</th>");
  for (const auto& [code, n] : codes) h.Raw("<th data-sort=\"num\" class=\"code\">").Text(code).Raw("</th>");
  h.Raw("<th data-sort=\"num\">all</th></tr></thead>\n<tbody>\n");
  for (const auto& [g, total] : by_count(group_total)) {
    h.Raw("<tr").Attr("data-group", g).Raw("><th>").Text(g).Raw("</th>");
    for (const auto& [code, n] : codes) {
      // g always has an entry here, since every group in group_total was counted into counts; a
      // code never seen with g gives a cell showing 0.
      auto it = counts[g].find(code);
      const int64_t count = it == counts[g].end() ? 0 : it->second;
      h.Raw("<td class=\"n\"").Attr("data-code", code);
      if (count > 0 && most > 0) {
        // Darker for more: the cell that stands out is seen first.
        const double alpha = 0.12 + 0.6 * static_cast<double>(count) / static_cast<double>(most);
        // Alpha runs from just over 0.12 up to 0.72 for the largest cell: with most = 4, a count
        // of 1 gives 0.12 + 0.15 = 0.27, written as "0.27".
        h.Raw(" style=\"background:rgba(198,40,40,").Num(alpha, 2).Raw(")\"");
      }
      h.Raw(">").Num(count).Raw("</td>");
    }
    h.Raw("<td class=\"n\">").Num(total).Raw("</td></tr>\n");
  }
  h.Raw("</tbody>\n</table>\n");
}

}  // namespace

// Fills only what the twin has; fields it lacks stay empty or unset, and the page shows them as
// blank cells or a -1 sort key.
FolderRow Summarize(const report::Twin& t, std::string twin_name, std::string page_name) {
  FolderRow r;
  r.twin_name = std::move(twin_name);
  r.page_name = std::move(page_name);
  r.id = t.id;
  if (t.started) {
    r.started = t.started->text;
    r.started_ms = t.started->ms;
  }
  // The client's address counts only when its lookup answered without error.
  if (t.base && t.base->local_addr && t.base->local_addr->error.empty()) {
    const report::TwinAnswer& a = *t.base->local_addr;
    r.client_address = a.address;
    if (const report::TwinLocation* l = t.LocationOf(a.address)) {
      r.client_place = l->location.value_or("");
      r.provider = l->isp.value_or("");
      r.region = l->region.value_or("");
    }
    // The location lookup of the address wins; the answer's own location is used only when the
    // lookup gave no place.
    if (r.client_place.empty()) r.client_place = a.location.value_or("");
  }
  for (const report::TwinFinding& f : t.findings) {
    const auto* x = std::get_if<report::TwinFetch>(&f);
    if (x == nullptr) continue;
    // The node and its place come from the first fetch that names a peer, and the speed from the
    // first fetch with an average speed; these may be two different fetches.
    if (r.node.empty() && x->peer) {
      r.node = x->peer->address;
      r.node_place = x->peer->location.value_or("");
    }
    if (!r.speed_kib_per_s && x->statistics && x->statistics->average_speed_kib_per_s) {
      r.speed_kib_per_s = x->statistics->average_speed_kib_per_s;
    }
  }
  // When no fetch gave a speed, the first upload finding that has an average speed supplies it.
  if (!r.speed_kib_per_s) {
    for (const report::TwinFinding& f : t.findings) {
      const auto* u = std::get_if<report::TwinUpload>(&f);
      if (u != nullptr && u->average_speed_kib_per_s) {
        r.speed_kib_per_s = u->average_speed_kib_per_s;
        break;
      }
    }
  }
  // Only the verdict's first entry is shown and counted; an empty verdict leaves code and severity
  // empty, which the count tables list as "(unknown)".
  if (!t.verdict.empty()) {
    r.first_code = t.verdict.front().code;
    r.first_severity = t.verdict.front().severity;
  }
  return r;
}

FolderRow BrokenRow(std::string twin_name, std::string reason) {
  FolderRow r;
  r.twin_name = std::move(twin_name);
  r.broken = true;
  r.reason = std::move(reason);
  return r;
}

std::string FolderPage(const std::vector<FolderRow>& rows, std::string_view folder) {
  Html h;
  BeginPage(h, "Korvanix reports in " + std::string(folder));
  size_t broken = 0;
  // The summary counts decoded reports only: with 10 rows of which 2 are broken, it reads "8
  // reports, 2 broken".
  for (const FolderRow& r : rows) broken += r.broken ? 1 : 0;
  h.Raw("<h1>Korvanix reports in <span id=\"folder\">")
      .Text(folder)
      .Raw("</span></h1>\n<p id=\"summary\">")
      .Num(static_cast<int64_t>(rows.size() - broken))
      .Raw(" reports");
  if (broken > 0) h.Raw(", <span class=\"bad\">").Num(static_cast<int64_t>(broken)).Raw(" broken</span>");
  h.Raw("</p>\n<section id=\"counts\">\n<h2>First codes by client provider</h2>\n");
  CountTable(h, "by-provider", "provider", rows, &FolderRow::provider);
  h.Raw("<h2>First codes by client region</h2>\n");
  CountTable(h, "by-region", "region", rows, &FolderRow::region);
  h.Raw(
      "</section>\n<section id=\"reports-section\">\n<h2>Reports</h2>\n<table id=\"reports\">\n<thead><tr>"
      "<th data-sort=\"num\">time</th><th data-sort=\"text\">client address</th>"
      "<th data-sort=\"text\">place</th><th data-sort=\"text\">provider</th><th data-sort=\"text\">node</th>"
      "<th data-sort=\"text\">first code</th><th data-sort=\"num\">average speed (KiB/s)</th>"
      "<th data-sort=\"text\">report ID</th></tr></thead>\n<tbody>\n");
  for (const FolderRow& r : rows) {
    // A broken row keeps all eight columns: an empty time cell with sort key -1, the reason
    // spanning six cells, and the twin's file name in the last.
    if (r.broken) {
      h.Raw("<tr class=\"report broken\"")
          .Attr("data-file", r.twin_name)
          .Raw("><td data-key=\"-1\"></td>")
          .Raw("<td colspan=\"6\">broken: ")
          .Text(r.reason)
          .Raw("</td><td>")
          .Text(r.twin_name)
          .Raw("</td></tr>\n");
      continue;
    }
    h.Raw("<tr class=\"report\"").Attr("data-id", r.id).Attr("data-code", r.first_code).Raw(">");
    // data-key holds the milliseconds, or -1 without them; the title keeps the time as the twin
    // wrote it.
    h.Raw("<td")
        .Attr("data-key", r.started_ms ? std::to_string(*r.started_ms) : "-1")
        .Attr("title", r.started)
        .Raw(">")
        .Text(ShowTime(r.started_ms, r.started))
        .Raw("</td><td>")
        .Text(r.client_address)
        .Raw("</td><td>")
        .Text(r.client_place)
        .Raw("</td><td>")
        .Text(r.provider)
        .Raw("</td><td>")
        .Text(r.node);
    if (!r.node_place.empty()) h.Raw(" <span class=\"muted\">(").Text(r.node_place).Raw(")</span>");
    h.Raw("</td><td class=\"first\"><i class=\"dot ")
        .Raw(SeverityClass(r.first_severity))
        .Raw("\"></i><span class=\"code\">")
        .Text(r.first_code)
        .Raw("</span></td>");
    // The same -1 key is used when there is no speed, and the cell itself is left empty.
    h.Raw("<td class=\"n\"").Attr("data-key", r.speed_kib_per_s ? std::to_string(*r.speed_kib_per_s) : "-1").Raw(">");
    if (r.speed_kib_per_s) h.Num(*r.speed_kib_per_s);
    // PercentEncode leaves only unreserved characters and %, so Raw cannot let markup through
    // here. The link shows the id, or the file name when the twin has no id.
    h.Raw("</td><td><a href=\"")
        .Raw(PercentEncode(r.page_name))
        .Raw("\">")
        .Text(r.id.empty() ? r.twin_name : r.id)
        .Raw("</a></td></tr>\n");
  }
  h.Raw("</tbody>\n</table>\n</section>\n");
  EndPage(h);
  return h.Take();
}

}  // namespace view
