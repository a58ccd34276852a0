/*
 * Renders one report twin as a self-contained HTML page. ReportPage creates a ReportWriter, whose
 * Write emits the sections in a fixed order into one Html buffer. Sections with nothing to show
 * are skipped. Findings form a variant of command, fetch, upload and note, and each section picks
 * out its own alternatives. A finding's index in t_.findings travels as data-finding and as the
 * record id finding-i, which ties timeline bars and section rows to the same record. The verdict
 * tree comes from VerdictParents, the timeline geometry from LayOut and TickStepMs, and fetch
 * phase widths from PhasesOf.
 */
#include "view/report_page.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "view/html.h"
#include "view/page.h"
#include "view/timeline.h"

namespace view {
namespace {

using report::Twin;
using report::TwinCommand;
using report::TwinFetch;
using report::TwinFinding;
using report::TwinUpload;

// Merges several lambdas into one visitor, so std::visit can dispatch each variant alternative to
// its own lambda.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
// Deduction guide: lets Overloaded{...} be written without naming the lambda types.
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// The severity's class; a severity this page does not know gets its own
// neutral one, never the twin's text.
std::string_view SeverityClass(std::string_view s) {
  // The result is written with Raw inside a class attribute. For that reason only these fixed
  // strings may ever be returned, never the input.
  if (s == "fault") return "sev-fault";
  if (s == "warning") return "sev-warning";
  if (s == "ok") return "sev-ok";
  return "sev-other";
}

// Returns nullptr only for notes. Callers that reach a finding through a span rely on the other
// three kinds always having one.
const report::TwinSpan* SpanOf(const TwinFinding& f) {
  return std::visit(Overloaded{[](const TwinCommand& c) -> const report::TwinSpan* { return &c.span; },
                               [](const TwinFetch& x) -> const report::TwinSpan* { return &x.span; },
                               [](const TwinUpload& u) -> const report::TwinSpan* { return &u.span; },
                               [](const report::TwinNote&) -> const report::TwinSpan* { return nullptr; }},
                    f);
}

std::string_view KindName(const TwinFinding& f) {
  // Depends on the variant's order: command, fetch, upload, note. The colours in TimelineSection
  // use the same indices, so both would need to change if the order changed.
  switch (f.index()) {
    case 0:
      return "command";
    case 1:
      return "fetch";
    case 2:
      return "upload";
    default:
      return "note";
  }
}

// What a finding is about, for a label: a command's last word (its
// target), a fetch's URL, an upload's target.
std::string Subject(const TwinFinding& f) {
  // A command with no arguments falls back to its program name. For "ping -c 4 example.org" the
  // subject is "example.org".
  return std::visit(Overloaded{[](const TwinCommand& c) { return c.args.empty() ? c.program : c.args.back(); },
                               [](const TwinFetch& x) { return x.url; }, [](const TwinUpload& u) { return u.target; },
                               [](const report::TwinNote&) { return std::string(); }},
                    f);
}

// At most `n` characters of `s` (whole UTF-8 sequences), "…" when cut.
std::string Cut(std::string_view s, size_t n) {
  // Counts only lead bytes: bytes of the form 10xxxxxx continue the current character. Example:
  // "héllo" with n=2 returns "hé…". The two bytes of é count as one character. A string of exactly
  // n characters comes back whole, with no ellipsis.
  size_t chars = 0, at = 0;
  while (at < s.size()) {
    if (chars == n) return std::string(s.substr(0, at)) + "\xE2\x80\xA6";
    ++at;
    while (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) ++at;
    ++chars;
  }
  return std::string(s);
}

// Converts milliseconds to seconds before formatting, with 3 as the FormatFigure precision
// argument.
std::string Seconds(int64_t ms) { return FormatFigure(static_cast<double>(ms) / 1000.0, 3) + " s"; }
std::string Millis(double ms) { return FormatFigure(ms, 3) + " ms"; }

// The place the twin knows for `address`: its location answer.
std::string PlaceOf(const Twin& t, std::string_view address) {
  // Empty when the address has no location record or the record has no location answer.
  const report::TwinLocation* l = t.LocationOf(address);
  return l != nullptr && l->location ? *l->location : std::string();
}

class ReportWriter {
 public:
  // Keeps only a reference, so the Twin must outlive the writer. ReportPage satisfies this by
  // using a temporary writer within one expression.
  explicit ReportWriter(const Twin& t) : t_(t) {}

  std::string Write() {
    // BeginPage must run before anything else reaches h_, and EndPage last, because they open and
    // close the document.
    BeginPage(h_, "Korvanix report " + t_.id);
    h_.Raw("<header>\n<h1>Korvanix report <span id=\"report-id\">").Text(t_.id).Raw("</span></h1>\n");
    // Called between the header's opening and closing tags, so the overview table sits inside
    // <header>.
    Overview();
    h_.Raw("</header>\n");
    Verdict();
    TimelineSection();
    Fetches();
    Pings();
    Lookups();
    Routes();
    Uploads();
    Locations();
    ServerDates();
    Records();
    EndPage(h_);
    return h_.Take();
  }

 private:
  void Row(std::string_view name, std::string_view value) {
    h_.Raw("<tr><th>").Text(name).Raw("</th><td>").Text(value).Raw("</td></tr>\n");
  }
  void Cell(std::string_view text) { h_.Raw("<td>").Text(text).Raw("</td>"); }
  void NumCell(std::string_view text) { h_.Raw("<td class=\"n\">").Text(text).Raw("</td>"); }

  void AnswerRow(std::string_view name, const std::optional<report::TwinAnswer>& a) {
    if (!a) return;
    if (!a->error.empty()) {
      Row(name, "error: " + a->error);
      return;
    }
    std::string v = a->address;
    if (a->location && !a->location->empty()) v += " (" + *a->location + ")";
    Row(name, v);
  }

  void Overview() {
    h_.Raw("<table class=\"overview\" id=\"overview\">\n");
    if (t_.started) Row("Started", ShowTime(t_.started->ms, t_.started->text));
    if (t_.ending) {
      std::string e = t_.ending->kind;
      if (t_.ending->at) e += " at " + ShowTime(t_.ending->at->ms, t_.ending->at->text);
      if (t_.ending->exit_status) e += ", exit status " + std::to_string(*t_.ending->exit_status);
      Row("Ended", e);
    } else {
      Row("Ended", "no ending recorded (the run was cut short)");
    }
    if (t_.base) {
      const report::TwinBase& b = *t_.base;
      if (!b.test_url.empty()) Row("Test URL", b.test_url);
      AnswerRow("Client address", b.local_addr);
      AnswerRow("DNS resolver", b.dns_resolver);
      if (b.os) Row("Operating system", *b.os);
      if (b.command_line) Row("Command line", *b.command_line);
      if (!b.proxies.empty()) {
        std::string p;
        // Joins the proxies with ", " and puts no separator before the first.
        for (const std::string& x : b.proxies) p += (p.empty() ? "" : ", ") + x;
        Row("Proxies", p);
      }
    }
    h_.Raw("</table>\n");
  }

  // Recurses through children. It ends because VerdictParents has removed every circle. The id
  // uses the entry's index in t_.verdict, so the ids stay stable whatever the nesting.
  void VerdictEntry(size_t i, const std::vector<std::vector<size_t>>& children) {
    const report::TwinVerdict& v = t_.verdict[i];
    h_.Raw("<li class=\"verdict-line ")
        .Raw(SeverityClass(v.severity))
        .Raw("\"")
        .Attr("id", "verdict-" + std::to_string(i))
        .Attr("data-code", v.code)
        .Attr("data-severity", v.severity);
    // data-because is written only for entries that name a cause.
    if (!v.because.empty()) h_.Attr("data-because", v.because);
    h_.Raw("><div class=\"line\"><span class=\"code\">")
        .Text(v.code)
        .Raw("</span><span class=\"sentence\">")
        .Text(v.sentence)
        .Raw("</span>");
    if (!v.evidence.empty()) h_.Raw(" <span class=\"evidence\">").Text(v.evidence).Raw("</span>");
    h_.Raw("</div>");
    if (!children[i].empty()) {
      h_.Raw("\n<ul class=\"consequences\">\n");
      for (size_t c : children[i]) VerdictEntry(c, children);
      h_.Raw("</ul>");
    }
    h_.Raw("</li>\n");
  }

  // Each index has exactly one parent or none. Children are pushed in ascending index order, so
  // every entry is written once, under its parent and in the twin's order. The roots are those
  // whose parent is -1.
  void Verdict() {
    h_.Raw("<section id=\"verdict-section\">\n<h2>Verdict</h2>\n");
    if (t_.verdict.empty()) {
      h_.Raw("<p class=\"muted\">This report holds no verdict.</p>\n</section>\n");
      return;
    }
    // The parents are computed before any output, because children must be known when their
    // parent's <li> is written.
    const std::vector<int> parents = VerdictParents(t_.verdict);
    std::vector<std::vector<size_t>> children(t_.verdict.size());
    for (size_t i = 0; i < parents.size(); ++i) {
      if (parents[i] >= 0) children[static_cast<size_t>(parents[i])].push_back(i);
    }
    h_.Raw("<ul class=\"verdict\" id=\"verdict\">\n");
    for (size_t i = 0; i < parents.size(); ++i) {
      if (parents[i] < 0) VerdictEntry(i, children);
    }
    h_.Raw("</ul>\n</section>\n");
  }

  // Prefers the recorded ending time. Otherwise it uses the latest start or end of any span. It
  // returns INT64_MIN as a "no time known" mark, which TimelineSection checks.
  int64_t RunEndMs() const {
    if (t_.ending && t_.ending->at && t_.ending->at->ms) return *t_.ending->at->ms;
    int64_t last = INT64_MIN;
    for (const TwinFinding& f : t_.findings) {
      if (const report::TwinSpan* s = SpanOf(f)) {
        if (s->started && s->started->ms) last = std::max(last, *s->started->ms);
        if (s->ended && s->ended->ms) last = std::max(last, *s->ended->ms);
      }
    }
    return last;
  }

  void TimelineSection() {
    const int64_t run_end = RunEndMs();
    std::vector<TimeSpan> spans;
    for (size_t i = 0; i < t_.findings.size(); ++i) {
      const report::TwinSpan* s = SpanOf(t_.findings[i]);
      // Notes, and spans without a start in milliseconds, get no bar.
      if (s == nullptr || !s->started || !s->started->ms) continue;
      int64_t end = *s->started->ms;
      if (s->ended && s->ended->ms) {
        end = *s->ended->ms;
      } else if (run_end != INT64_MIN) {
        end = std::max(end, run_end);  // not done: it ran until the run ended
      }
      spans.push_back({i, *s->started->ms, end});
    }
    // With no usable span the whole section, heading included, is left out.
    if (spans.empty()) return;
    // Pixel layout: a 260-wide label column to the left of a 640-wide time axis, 20 per row, and
    // 24 reserved at the top for tick labels.
    constexpr double kLabel = 260, kAxis = 640, kRow = 20, kTop = 24;
    // INT64_MAX stands for "no start recorded" when passed to LayOut.
    const int64_t run_start = t_.started && t_.started->ms ? *t_.started->ms : INT64_MAX;
    const Timeline tl = LayOut(spans, kAxis, run_start, run_end);
    // Example: three rows give 24 + 3×20 + 6 = 90.
    const double height = kTop + kRow * static_cast<double>(tl.bars.size()) + 6;
    h_.Raw("<section id=\"timeline-section\">\n<h2>Timeline</h2>\n<p class=\"legend\">")
        .Raw("<span><i class=\"sw\" style=\"background:#5c6bc0\"></i>command</span>")
        .Raw("<span><i class=\"sw\" style=\"background:#26a69a\"></i>fetch</span>")
        .Raw("<span><i class=\"sw\" style=\"background:#ab47bc\"></i>upload</span>")
        .Raw("<span><i class=\"sw\" style=\"background:#bbb\"></i>not finished</span></p>\n");
    // The width leaves 80 past the axis for the duration text after the last bar: 260 + 640 + 80 =
    // 980.
    h_.Raw("<svg class=\"timeline\" id=\"timeline\" xmlns=\"http://www.w3.org/2000/svg\" role=\"img\"")
        .Raw(" aria-label=\"timeline of the run\" width=\"")
        .Num(kLabel + kAxis + 80)
        .Raw("\" height=\"")
        .Num(height)
        .Raw("\">\n");
    // Tick marks on round seconds (or fractions of them).
    const int64_t step = TickStepMs(tl.length_ms, 8);
    for (int64_t at = 0; at <= tl.length_ms; at += step) {
      // Example: with length_ms 4000, the tick at 1000 sits at 260 + 1000×640/4000 = 420.
      const double x = kLabel + static_cast<double>(at) * kAxis / static_cast<double>(tl.length_ms);
      h_.Raw("<line x1=\"")
          .Num(x, 1)
          .Raw("\" x2=\"")
          .Num(x, 1)
          .Raw("\" y1=\"16\" y2=\"")
          .Num(height)
          .Raw("\" stroke=\"#ddd\"/><text x=\"")
          .Num(x, 1)
          .Raw("\" y=\"12\" text-anchor=\"middle\">")
          .Text(Seconds(at))
          .Raw("</text>\n");
    }
    for (const Bar& b : tl.bars) {
      // b.id is the finding index pushed with each TimeSpan, and only spanned findings were laid
      // out. SpanOf is therefore non-null here.
      const TwinFinding& f = t_.findings[b.id];
      const report::TwinSpan& s = *SpanOf(f);
      const bool finished = s.ended && s.ended->ms;
      // Grey marks any unfinished span. Otherwise the variant index picks the kind's colour,
      // matching the legend above.
      const char* colour = !finished ? "#bbb" : f.index() == 0 ? "#5c6bc0" : f.index() == 1 ? "#26a69a" : "#ab47bc";
      const double y = kTop + kRow * static_cast<double>(b.row);
      // A duration is shown only for finished spans with a positive bar width. Every other case
      // counts as 0.
      const int64_t length = b.width > 0 ? (finished ? *s.ended->ms - *s.started->ms : 0) : 0;
      std::string label = s.title;
      const std::string subject = Subject(f);
      if (!subject.empty()) label += " " + subject;
      h_.Raw("<g class=\"bar\"").Attr("data-kind", KindName(f)).Attr("data-finding", std::to_string(b.id)).Raw(">");
      // The <title> gives a hover text with the full label, since the visible label is cut to 38
      // characters.
      h_.Raw("<title>").Text(label).Raw(": ").Text(finished ? Seconds(length) : "not finished").Raw("</title>");
      h_.Raw("<text x=\"")
          .Num(kLabel - 6)
          .Raw("\" y=\"")
          .Num(y + 13)
          .Raw("\" text-anchor=\"end\">")
          .Text(Cut(label, 38))
          .Raw("</text>");
      // Bars are at least 1.5 wide, so zero-length spans stay visible.
      h_.Raw("<rect x=\"")
          .Num(kLabel + b.x, 2)
          .Raw("\" y=\"")
          .Num(y + 3)
          .Raw("\" width=\"")
          .Num(std::max(b.width, 1.5), 2)
          .Raw("\" height=\"")
          .Num(kRow - 6)
          .Raw("\" fill=\"")
          .Raw(colour)
          .Raw("\"/>");
      // The duration text is placed 4 past the bar's right end, using the same minimum width.
      if (finished) {
        h_.Raw("<text x=\"")
            .Num(kLabel + b.x + std::max(b.width, 1.5) + 4, 2)
            .Raw("\" y=\"")
            .Num(y + 13)
            .Raw("\" class=\"dur\">")
            .Text(Seconds(length))
            .Raw("</text>");
      }
      h_.Raw("</g>\n");
    }
    h_.Raw("</svg>\n</section>\n");
  }

  // Called only when the fetch has timings. Each phase's width is its share of the phase sum.
  // Example: 2000, 3000, 0, 5000 and 10000 µs sum to 20000, giving widths 64, 96, none, 160 and
  // 320, each starting where the previous one ended.
  void PhaseBar(const TwinFetch& f) {
    const Phases p = PhasesOf(*f.timings, f.https);
    struct Part {
      const char* name;
      int64_t us;
      const char* colour;
    } parts[] = {{"name lookup", p.lookup_us, "#90caf9"},
                 {"connect", p.connect_us, "#ffb74d"},
                 {"TLS", p.tls_us, "#ce93d8"},
                 {"waiting for the first byte", p.wait_us, "#e57373"},
                 {"transfer", p.transfer_us, "#81c784"}};
    int64_t sum = 0;
    for (const Part& x : parts) sum += x.us;
    constexpr double kWidth = 640;
    h_.Raw("<svg class=\"phases\" xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" aria-label=\"phases\" width=\"")
        .Num(kWidth)
        .Raw("\" height=\"20\">");
    double x = 0;
    for (const Part& part : parts) {
      // Phases of zero width are skipped. A zero sum would also mean division by zero, so no
      // rectangle is drawn at all.
      if (part.us <= 0 || sum <= 0) continue;
      const double w = kWidth * static_cast<double>(part.us) / static_cast<double>(sum);
      h_.Raw("<rect x=\"")
          .Num(x, 2)
          .Raw("\" y=\"0\" width=\"")
          .Num(w, 2)
          .Raw("\" height=\"20\" fill=\"")
          .Raw(part.colour)
          .Raw("\"><title>")
          .Text(part.name)
          .Raw(": ")
          .Text(Millis(static_cast<double>(part.us) / 1000.0))
          .Raw("</title></rect>");
      x += w;
    }
    h_.Raw("</svg>\n<p class=\"legend\">");
    for (const Part& part : parts) {
      // The legend hides only a zero TLS phase on a plain-HTTP fetch. Every other phase is listed
      // even when zero.
      if (part.us <= 0 && std::string_view(part.name) == "TLS" && !f.https) continue;
      h_.Raw("<span><i class=\"sw\" style=\"background:")
          .Raw(part.colour)
          .Raw("\"></i>")
          .Text(part.name)
          .Raw(" ")
          .Text(Millis(static_cast<double>(part.us) / 1000.0))
          .Raw("</span>");
    }
    h_.Raw("</p>\n");
  }

  // The section is opened on the first fetch and closed only if one was seen. A twin without
  // fetches adds nothing.
  void Fetches() {
    bool any = false;
    for (size_t i = 0; i < t_.findings.size(); ++i) {
      const auto* f = std::get_if<TwinFetch>(&t_.findings[i]);
      if (f == nullptr) continue;
      if (!any) h_.Raw("<section id=\"fetches\">\n<h2>Fetches</h2>\n");
      any = true;
      h_.Raw("<div class=\"fetch\"")
          .Attr("data-finding", std::to_string(i))
          .Raw(">\n<h3>")
          .Text(f->span.title)
          .Raw("</h3>\n<table>\n");
      Row("URL", f->url);
      if (!f->host_override.empty()) Row("Host", f->host_override);
      if (!f->aimed_at.empty()) Row("Aimed at", f->aimed_at);
      if (!f->family.empty()) Row("Family", f->family);
      if (f->response) Row("Response", f->response->status);
      if (!f->request_error.empty()) Row("Request error", f->request_error);
      if (!f->error.empty()) Row("Error", f->error);
      if (!f->failure.empty()) Row("Failed at", f->failure);
      // A non-zero verify result is shown as its number, without interpretation.
      if (f->tls_verify_result != 0) Row("Certificate check", "code " + std::to_string(f->tls_verify_result));
      if (!f->save_error.empty()) Row("Save error", f->save_error);
      Row("Body", std::to_string(f->body_bytes) + " bytes (" + std::to_string(f->wire_bytes) + " on the wire)");
      if (f->stopped_at_bound_ms) Row("Stopped at the bound", Seconds(*f->stopped_at_bound_ms));
      if (f->peer) {
        std::string peer = f->peer->address + " port " + std::to_string(f->peer->port);
        if (f->peer->location && !f->peer->location->empty()) peer += " (" + *f->peer->location + ")";
        Row("Node", peer);
        if (!f->peer->http_version.empty()) Row("HTTP version", f->peer->http_version);
        if (f->peer->tls) {
          const report::TwinTls& tls = *f->peer->tls;
          Row("TLS", tls.version + " " + tls.cipher);
          Row("Certificate", tls.cert_subject + " issued by " + tls.cert_issuer +
                                 (tls.cert_expiry ? ", expires " + tls.cert_expiry->text : std::string()));
        }
      }
      if (f->statistics) {
        const report::TwinStatistics& s = *f->statistics;
        // Writes the row only when the statistic is present, so missing values leave no empty
        // rows.
        auto ms = [&](std::string_view name, const std::optional<int64_t>& v) {
          if (v) Row(name, std::to_string(*v) + " ms");
        };
        ms("Time to the response", s.time_elapsed_ms);
        ms("Transfer time", s.transfer_time_ms);
        if (s.average_speed_kib_per_s) Row("Average speed", std::to_string(*s.average_speed_kib_per_s) + " KiB/s");
        ms("Latency idle", s.latency_idle_ms);
        ms("Latency loaded", s.latency_loaded_ms);
      }
      h_.Raw("</table>\n");
      if (f->timings) PhaseBar(*f);
      if (!f->redirects.empty()) {
        h_.Raw("<h4>Redirects</h4>\n<ol class=\"redirects\">\n");
        for (const report::TwinRedirect& r : f->redirects) {
          h_.Raw("<li>").Text(r.status).Raw(" &rarr; ").Text(r.location).Raw("</li>\n");
        }
        h_.Raw("</ol>\n");
      }
      h_.Raw("</div>\n");
    }
    if (any) h_.Raw("</section>\n");
  }

  // Includes commands titled "PING" whose output did not parse into a TwinPing. Their six
  // measurement columns collapse into one cell holding the error, or "output not understood".
  void Pings() {
    bool any = false;
    for (size_t i = 0; i < t_.findings.size(); ++i) {
      const auto* c = std::get_if<TwinCommand>(&t_.findings[i]);
      if (c == nullptr) continue;
      const auto* p = std::get_if<report::TwinPing>(&c->measured);
      if (p == nullptr && c->span.title != "PING") continue;
      if (!any) {
        h_.Raw(
            "<section id=\"pings\">\n<h2>Pings</h2>\n<table>\n<thead><tr><th>target</th><th>family</th>"
            "<th>sent</th><th>received</th><th>loss</th><th>min</th><th>avg</th><th>max</th></tr></thead>\n"
            "<tbody>\n");
      }
      any = true;
      h_.Raw("<tr class=\"ping\"").Attr("data-finding", std::to_string(i)).Raw(">");
      Cell(Subject(t_.findings[i]));
      Cell(c->family);
      if (p == nullptr) {
        h_.Raw("<td colspan=\"6\" class=\"muted\">")
            .Text(c->error.empty() ? "output not understood" : c->error)
            .Raw("</td>");
      } else {
        NumCell(std::to_string(p->sent));
        NumCell(std::to_string(p->received));
        // Missing figures leave an empty cell, keeping the columns aligned.
        NumCell(p->loss_percent ? FormatFigure(*p->loss_percent) + " %" : "");
        NumCell(p->rtt_min_ms ? Millis(*p->rtt_min_ms) : "");
        NumCell(p->rtt_avg_ms ? Millis(*p->rtt_avg_ms) : "");
        NumCell(p->rtt_max_ms ? Millis(*p->rtt_max_ms) : "");
      }
      h_.Raw("</tr>\n");
    }
    if (any) h_.Raw("</tbody>\n</table>\n</section>\n");
  }

  // Unlike Pings, only commands whose output parsed into a TwinLookup are listed.
  void Lookups() {
    bool any = false;
    for (size_t i = 0; i < t_.findings.size(); ++i) {
      const auto* c = std::get_if<TwinCommand>(&t_.findings[i]);
      if (c == nullptr) continue;
      const auto* l = std::get_if<report::TwinLookup>(&c->measured);
      if (l == nullptr) continue;
      if (!any) {
        h_.Raw(
            "<section id=\"lookups\">\n<h2>Name lookups</h2>\n<table>\n<thead><tr><th>name</th><th>status</th>"
            "<th>server</th><th>answers</th><th>aliases</th></tr></thead>\n<tbody>\n");
      }
      any = true;
      // Puts the separator only between items, so an empty list gives an empty cell.
      auto join = [](const std::vector<std::string>& v, std::string_view sep) {
        std::string out;
        for (const std::string& s : v) out += (out.empty() ? "" : std::string(sep)) + s;
        return out;
      };
      h_.Raw("<tr class=\"lookup\"").Attr("data-finding", std::to_string(i)).Raw(">");
      Cell(Subject(t_.findings[i]));
      Cell(l->status.value_or(""));
      Cell(l->server.value_or(""));
      Cell(join(l->answers, ", "));
      Cell(join(l->cnames, " \xE2\x86\x92 "));
      h_.Raw("</tr>\n");
    }
    if (any) h_.Raw("</tbody>\n</table>\n</section>\n");
  }

  // Each traceroute-style command with a parsed route gets its own heading, an answered or
  // not-answered line, and a hop table.
  void Routes() {
    bool any = false;
    for (size_t i = 0; i < t_.findings.size(); ++i) {
      const auto* c = std::get_if<TwinCommand>(&t_.findings[i]);
      if (c == nullptr) continue;
      const auto* r = std::get_if<report::TwinRoute>(&c->measured);
      if (r == nullptr) continue;
      if (!any) h_.Raw("<section id=\"routes\">\n<h2>Route</h2>\n");
      any = true;
      h_.Raw("<div class=\"route\"")
          .Attr("data-finding", std::to_string(i))
          .Raw(">\n<h3>")
          .Text(c->span.title + " " + Subject(t_.findings[i]))
          .Raw("</h3>\n<p>")
          .Raw(r->reached ? "<span class=\"good\">The target answered.</span>"
                          : "<span class=\"bad\">The target did not answer.</span>")
          .Raw("</p>\n");
      // The scale is the largest single round trip over all hops of this route, so each route's
      // bars are scaled independently.
      double worst = 0;
      for (const report::TwinHop& hop : r->hops) {
        for (const auto& t : hop.rtt_ms) worst = std::max(worst, t.value_or(0));
      }
      h_.Raw(
          "<table>\n<thead><tr><th>hop</th><th>address</th><th>place</th><th>round trips</th><th></th></tr>"
          "</thead>\n<tbody>\n");
      for (const report::TwinHop& hop : r->hops) {
        double sum = 0;
        int n = 0;
        std::string rtts;
        // Missing replies print as "*" and are left out of the average.
        for (const auto& t : hop.rtt_ms) {
          if (!rtts.empty()) rtts += "  ";
          rtts += t ? FormatFigure(*t) : "*";
          if (t) sum += *t, ++n;
        }
        h_.Raw("<tr class=\"hop\">");
        NumCell(std::to_string(hop.ttl));
        Cell(hop.address.value_or("*"));
        // The place lookup uses the twin's location records and applies only to hops that have an
        // address.
        Cell(hop.address ? PlaceOf(t_, *hop.address) : "");
        Cell(rtts);
        h_.Raw("<td>");
        if (n > 0 && worst > 0) {
          // Example: with worst 40 and a hop average of 10, w = 200×10/40 = 50. The max below
          // keeps tiny averages at least 1 wide.
          const double w = 200 * (sum / n) / worst;
          h_.Raw(
                "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"204\" height=\"12\"><rect x=\"0\" y=\"1\" "
                "height=\"10\" fill=\"#5c6bc0\" width=\"")
              .Num(std::max(w, 1.0), 2)
              .Raw("\"><title>average ")
              .Text(Millis(sum / n))
              .Raw("</title></rect></svg>");
        }
        h_.Raw("</td></tr>\n");
      }
      h_.Raw("</tbody>\n</table>\n</div>\n");
    }
    if (any) h_.Raw("</section>\n");
  }

  void Uploads() {
    bool any = false;
    for (size_t i = 0; i < t_.findings.size(); ++i) {
      const auto* u = std::get_if<TwinUpload>(&t_.findings[i]);
      if (u == nullptr) continue;
      if (!any) h_.Raw("<section id=\"uploads\">\n<h2>Upload</h2>\n");
      any = true;
      h_.Raw("<div class=\"upload\"")
          .Attr("data-finding", std::to_string(i))
          .Raw(">\n<h3>")
          .Text(u->span.title)
          .Raw("</h3>\n<p class=\"outcome\">");
      // ok has three states: absent means not finished, true means uploaded, and false means
      // failed, with the error appended when one exists.
      if (!u->ok) {
        h_.Raw("<span class=\"muted\">Not finished.</span>");
      } else if (*u->ok) {
        h_.Raw("<span class=\"good\">Uploaded.</span>");
      } else {
        h_.Raw("<span class=\"bad\">Failed");
        if (!u->error.empty()) h_.Raw(": ").Text(u->error);
        h_.Raw("</span>");
      }
      h_.Raw("</p>\n<table>\n");
      if (!u->mode.empty()) Row("Mode", u->mode);
      if (!u->target.empty()) Row("Target", u->target);
      if (!u->url.empty()) Row("URL", u->url);
      if (!u->key.empty()) Row("Key", u->key);
      Row("Size", std::to_string(u->size_bytes) + " bytes");
      if (u->elapsed_ms) Row("Elapsed", std::to_string(*u->elapsed_ms) + " ms");
      if (u->average_speed_kib_per_s) Row("Average speed", std::to_string(*u->average_speed_kib_per_s) + " KiB/s");
      if (!u->hash.empty()) Row("Hash", u->hash);
      if (u->status) Row("Status", *u->status);
      h_.Raw(
          "</table>\n<table class=\"counters\">\n<thead><tr><th>retries</th><th>restarts after 701</th>"
          "<th>5xx replies</th><th>CRC-32 mismatches</th><th>block errors</th><th>chunks</th></tr></thead>\n"
          "<tbody><tr>");
      NumCell(std::to_string(u->retries));
      NumCell(std::to_string(u->restarts_701));
      NumCell(std::to_string(u->server_errors));
      NumCell(std::to_string(u->crc_mismatches));
      // These two columns show list lengths, not counters from the twin.
      NumCell(std::to_string(u->block_errors.size()));
      NumCell(std::to_string(u->chunks.size()));
      h_.Raw("</tr></tbody>\n</table>\n");
      if (!u->block_errors.empty()) {
        h_.Raw("<ul class=\"block-errors\">\n");
        for (const std::string& e : u->block_errors) h_.Raw("<li>").Text(e).Raw("</li>\n");
        h_.Raw("</ul>\n");
      }
      h_.Raw("</div>\n");
    }
    if (any) h_.Raw("</section>\n");
  }

  // Its headers carry data-sort="text", so the page script sorts this table as text when a heading
  // is clicked.
  void Locations() {
    if (t_.locations.empty()) return;
    h_.Raw(
        "<section id=\"locations\">\n<h2>Locations</h2>\n<table>\n<thead><tr><th data-sort=\"text\">address</th>"
        "<th data-sort=\"text\">location</th><th data-sort=\"text\">country</th><th data-sort=\"text\">region</th>"
        "<th data-sort=\"text\">city</th><th data-sort=\"text\">provider</th></tr></thead>\n<tbody>\n");
    for (const report::TwinLocation& l : t_.locations) {
      h_.Raw("<tr>");
      Cell(l.address);
      Cell(l.location.value_or(""));
      Cell(l.country.value_or(""));
      Cell(l.region.value_or(""));
      Cell(l.city.value_or(""));
      Cell(l.isp.value_or(""));
      h_.Raw("</tr>\n");
    }
    h_.Raw("</tbody>\n</table>\n</section>\n");
  }

  void ServerDates() {
    if (t_.server_dates.empty()) return;
    h_.Raw(
        "<section id=\"server-dates\">\n<h2>Server clocks</h2>\n<table>\n<thead><tr><th>server</th>"
        "<th>its Date</th><th>received here</th></tr></thead>\n<tbody>\n");
    for (const report::TwinServerDate& d : t_.server_dates) {
      h_.Raw("<tr>");
      Cell(d.server);
      Cell(d.date);
      // Shows the twin's own time text, not a ShowTime rendering.
      Cell(d.received ? d.received->text : "");
      h_.Raw("</tr>\n");
    }
    h_.Raw("</tbody>\n</table>\n</section>\n");
  }

  // Writes nothing for an empty header list, so records without headers get no empty caption.
  void HeaderTable(std::string_view caption, const std::vector<report::TwinHeader>& hs) {
    if (hs.empty()) return;
    h_.Raw("<h4>").Text(caption).Raw("</h4>\n<table class=\"headers\">\n");
    for (const report::TwinHeader& x : hs) Row(x.name, x.value);
    h_.Raw("</table>\n");
  }

  // Each finding becomes a collapsible <details> with id finding-i. This is the target that
  // data-finding elsewhere refers to.
  void Record(size_t i) {
    const TwinFinding& f = t_.findings[i];
    const report::TwinSpan* s = SpanOf(f);
    h_.Raw("<details class=\"finding\"").Attr("id", "finding-" + std::to_string(i)).Attr("data-kind", KindName(f));
    if (s != nullptr) h_.Attr("data-title", s->title);
    h_.Raw("><summary>");
    if (s != nullptr) {
      h_.Raw("<b>").Text(s->title).Raw("</b> ").Text(Subject(f));
      // A duration appears only when both ends are known in milliseconds. Otherwise a span not
      // marked done is labelled unfinished.
      if (s->started && s->ended && s->started->ms && s->ended->ms) {
        h_.Raw(" <span class=\"muted\">").Text(Seconds(*s->ended->ms - *s->started->ms)).Raw("</span>");
      } else if (!s->done) {
        h_.Raw(" <span class=\"muted\">not finished</span>");
      }
    } else {
      // Only notes lack a span, so std::get of the note alternative matches the branch taken here.
      h_.Raw("<b>note</b> ").Text(Cut(std::get<report::TwinNote>(f).text, 80));
    }
    h_.Raw("</summary>\n");
    // The three lambdas with spans dereference s, which SpanOf has given for those kinds.
    std::visit(Overloaded{[&](const TwinCommand& c) {
                            std::string line = c.program;
                            for (const std::string& a : c.args) line += " " + a;
                            h_.Raw("<table>\n");
                            Row("Command", line);
                            if (s->started) Row("Started", s->started->text);
                            if (s->ended) Row("Ended", s->ended->text);
                            if (c.exit_status) Row("Exit status", std::to_string(*c.exit_status));
                            if (!c.error.empty()) Row("Error", c.error);
                            // The output goes through Text, so command output is escaped inside
                            // the <pre>.
                            h_.Raw("</table>\n<pre class=\"output\">").Text(c.output).Raw("</pre>\n");
                          },
                          [&](const TwinFetch& x) {
                            h_.Raw("<table>\n");
                            Row("URL", x.url);
                            if (s->started) Row("Started", s->started->text);
                            if (s->ended) Row("Ended", s->ended->text);
                            if (x.response) Row("Response", x.response->status);
                            if (!x.error.empty()) Row("Error", x.error);
                            h_.Raw("</table>\n");
                            HeaderTable("Request headers", x.request_headers);
                            if (x.response) HeaderTable("Response headers", x.response->headers);
                          },
                          [&](const TwinUpload& u) {
                            h_.Raw("<table>\n");
                            if (s->started) Row("Started", s->started->text);
                            if (s->ended) Row("Ended", s->ended->text);
                            if (!u.reply.empty()) Row("Reply", u.reply);
                            if (!u.error.empty()) Row("Error", u.error);
                            h_.Raw("</table>\n");
                            if (!u.chunks.empty()) {
                              h_.Raw(
                                  "<table>\n<thead><tr><th>block</th><th>offset in block</th><th>at</th></tr>"
                                  "</thead>\n<tbody>\n");
                              for (const report::TwinChunk& ch : u.chunks) {
                                h_.Raw("<tr>");
                                NumCell(std::to_string(ch.block));
                                NumCell(std::to_string(ch.block_offset_bytes));
                                NumCell(std::to_string(ch.at_ms) + " ms");
                                h_.Raw("</tr>\n");
                              }
                              h_.Raw("</tbody>\n</table>\n");
                            }
                          },
                          [&](const report::TwinNote& n) { h_.Raw("<pre>").Text(n.text).Raw("</pre>\n"); }},
               f);
    h_.Raw("</details>\n");
  }

  void Records() {
    if (t_.findings.empty()) return;
    // The button starts at data-open-all="0". The page script flips it and its label, and opens or
    // closes every details.finding.
    h_.Raw(
        "<section id=\"records\">\n<h2>Records</h2>\n<p><button type=\"button\" data-open-all=\"0\">"
        "Open all records</button></p>\n");
    for (size_t i = 0; i < t_.findings.size(); ++i) Record(i);
    h_.Raw("</section>\n");
  }

  const Twin& t_;
  // The single buffer every section appends to. Write hands it back through Take.
  Html h_;
};

}  // namespace

// The first entry, other than itself, whose code equals an entry's because becomes its parent, so
// duplicate codes resolve to the lowest index. A because matching no code leaves the entry at the
// top. Example: codes A, B, C, with B because A and C because B, give parents [-1, 0, 1].
std::vector<int> VerdictParents(const std::vector<report::TwinVerdict>& verdict) {
  const int n = static_cast<int>(verdict.size());
  std::vector<int> parent(verdict.size(), -1);
  for (int i = 0; i < n; ++i) {
    if (verdict[i].because.empty()) continue;
    for (int j = 0; j < n; ++j) {
      if (j != i && verdict[j].code == verdict[i].because) {
        parent[i] = j;
        break;
      }
    }
  }
  // Break circles: walking up from an entry must end at the top within n
  // steps; an entry on a circle is lifted to the top, which opens it.
  for (int i = 0; i < n; ++i) {
    // Example: A because B and B because A give [1, 0]. From entry 0 the walk reaches 1, then 0,
    // so entry 0 becomes top-level. Entry 1 then walks up to 0 and on to -1, and stays under A. A
    // chain leading into a circle that does not contain the entry runs past n steps and is lifted
    // too.
    int at = parent[i];
    for (int steps = 0; at >= 0; ++steps) {
      if (at == i || steps > n) {
        parent[i] = -1;
        break;
      }
      at = parent[at];
    }
  }
  return parent;
}

Phases PhasesOf(const report::TwinTimings& t, bool https) {
  // Each mark is taken as a time from one common origin. A phase is the gap from the previous
  // mark, clamped at 0 when the marks are out of order.
  auto gap = [](int64_t from, int64_t to) { return std::max<int64_t>(0, to - from); };
  Phases p;
  p.lookup_us = std::max<int64_t>(0, t.name_lookup_us);
  p.connect_us = gap(t.name_lookup_us, t.connect_us);
  int64_t ready = t.connect_us;
  // Only an HTTPS fetch with a recorded handshake gets a TLS phase. Otherwise waiting starts at
  // connect.
  if (https && t.tls_handshake_us > 0) {
    p.tls_us = gap(t.connect_us, t.tls_handshake_us);
    ready = std::max(ready, t.tls_handshake_us);
  }
  p.wait_us = gap(ready, t.start_transfer_us);
  // Starting at the later of ready and the first byte keeps the transfer from overlapping the
  // wait. Example: lookup 2000, connect 5000, TLS 9000, first byte 14000 and total 24000 (µs) give
  // 2000, 3000, 4000, 5000 and 10000.
  p.transfer_us = gap(std::max(ready, t.start_transfer_us), t.total_us);
  return p;
}

// The writer lives only for this call, which ensures the twin it references outlives it.
std::string ReportPage(const report::Twin& twin) { return ReportWriter(twin).Write(); }

}  // namespace view
