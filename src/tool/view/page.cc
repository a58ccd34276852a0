/*
 * Builds the shared frame of every support page: the document head with its
 * Content-Security-Policy, the inline style sheet, and the closing script. BeginPage writes
 * everything up to <body> and must come first; EndPage writes the script and the closing tags and
 * must come last. The policy allows exactly one script, named by the SHA-256 of kScript.
 * PageScriptHash computes that hash from the same constant EndPage writes, so the script and the
 * policy cannot drift apart. ShowTime turns epoch milliseconds into a UTC text.
 */
#include "view/page.h"

#include <openssl/sha.h>

#include <chrono>
#include <cstdio>

#include "base/encoding.h"

namespace view {
namespace {

// Sorts a table when a heading with data-sort is clicked (data-sort="num"
// compares the cells' data-key or text as numbers), and opens or closes
// every <details> when the button with data-open-all is clicked. No inline
// handlers: the policy forbids them, so the script listens on the document.
constexpr std::string_view kScript =
    "document.addEventListener('click',function(e){"
    "var t=e.target;if(!t||!t.closest)return;"
    "var b=t.closest('[data-open-all]');"
    "if(b){var d=document.querySelectorAll('details.finding'),o=b.getAttribute('data-open-all')!=='1';"
    "for(var i=0;i<d.length;i++)d[i].open=o;b.setAttribute('data-open-all',o?'1':'0');"
    "b.textContent=o?'Close all records':'Open all records';return;}"
    "var th=t.closest('th[data-sort]');if(!th)return;"
    "var table=th.closest('table'),body=table.tBodies[0];if(!body)return;"
    "var col=Array.prototype.indexOf.call(th.parentNode.children,th);"
    "var num=th.getAttribute('data-sort')==='num',dir=th.getAttribute('data-dir')==='asc'?-1:1;"
    "var hs=th.parentNode.children;for(var k=0;k<hs.length;k++)hs[k].removeAttribute('data-dir');"
    "th.setAttribute('data-dir',dir>0?'asc':'desc');"
    "function key(r){var c=r.cells[col];if(!c)return num?-Infinity:'';"
    "var v=c.hasAttribute('data-key')?c.getAttribute('data-key'):c.textContent;"
    "if(!num)return v;var n=parseFloat(v);return isNaN(n)?-Infinity:n;}"
    "var rows=Array.prototype.slice.call(body.rows);"
    "rows.sort(function(x,y){var a=key(x),c=key(y);"
    "if(num)return a===c?0:(a<c?-1:1)*dir;return a.localeCompare(c)*dir;});"
    "for(var j=0;j<rows.length;j++)body.appendChild(rows[j]);});";

// The sev-* classes match those SeverityClass returns, td.n is the class NumCell writes, and the
// data-dir arrows follow the attribute the script sets on sorted headings.
constexpr std::string_view kStyle =
    "body{font:14px/1.4 system-ui,sans-serif;margin:1.5em;color:#222;background:#fff}"
    "h1{font-size:1.4em}h2{font-size:1.15em;margin-top:1.6em;border-bottom:1px solid #ccc}"
    "h3{font-size:1em;margin:1em 0 .3em}"
    "table{border-collapse:collapse;margin:.4em 0}"
    "th,td{border:1px solid #ddd;padding:2px 6px;text-align:left;vertical-align:top}"
    "th{background:#f3f3f3}th[data-sort]{cursor:pointer}"
    "th[data-dir=asc]::after{content:' \\25B2'}th[data-dir=desc]::after{content:' \\25BC'}"
    "td.n{text-align:right;font-variant-numeric:tabular-nums}"
    "pre{background:#f7f7f7;padding:.5em;overflow:auto;white-space:pre-wrap;word-break:break-all}"
    ".verdict,.verdict ul{list-style:none;padding-left:0}.verdict ul{margin-left:1.6em}"
    ".verdict-line{margin:.3em 0;padding:.3em .6em;border-left:6px solid #888;background:#fafafa}"
    ".sev-fault{border-color:#c62828}.sev-warning{border-color:#ef8f00}.sev-ok{border-color:#2e7d32}"
    ".code{font-family:monospace;font-weight:bold;margin-right:.5em}"
    ".sev-fault>.line>.code{color:#c62828}.sev-warning>.line>.code{color:#b36b00}"
    ".sev-ok>.line>.code{color:#2e7d32}"
    ".evidence{color:#555}.evidence::before{content:'('}.evidence::after{content:')'}"
    ".muted{color:#777}.bad{color:#c62828}.good{color:#2e7d32}"
    "details.finding{border:1px solid #ddd;margin:.3em 0;padding:.2em .6em}"
    "details.finding>summary{cursor:pointer}"
    "svg text{font:11px system-ui,sans-serif;fill:#222}"
    ".legend span{display:inline-block;margin-right:1em}"
    ".sw{display:inline-block;width:.9em;height:.9em;margin-right:.3em;vertical-align:middle}"
    "tr.broken td{color:#c62828}"
    ".dot{display:inline-block;width:.7em;height:.7em;border-radius:50%;margin-right:.4em;background:#888}"
    ".dot.sev-fault{background:#c62828}.dot.sev-warning{background:#ef8f00}.dot.sev-ok{background:#2e7d32}"
    "button{font:inherit}td.first,.code{white-space:nowrap}";

}  // namespace

// Returns the constant itself, so callers see the same bytes that were hashed.
std::string_view PageScript() { return kScript; }

// A function-local static, so the hash is computed on the first call and then shared by every
// later page.
const std::string& PageScriptHash() {
  static const std::string hash = [] {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(kScript.data()), kScript.size(), digest);
    // The digest is base64-encoded as raw bytes, not as hex text, and the CSP expects it in that
    // form.
    return "sha256-" + base::Base64Std(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
  }();
  return hash;
}

// Falls back to the twin's own text only when no milliseconds exist.
std::string ShowTime(const std::optional<int64_t>& ms, std::string_view text) {
  if (!ms) return std::string(text);
  using namespace std::chrono;
  const sys_time<milliseconds> t{milliseconds(*ms)};
  // floor rather than a cast, so times before the epoch still land on the right day and the time
  // of day stays non-negative.
  const sys_days day = floor<days>(t);
  const year_month_day ymd(day);
  // Example: ms = 90061000 is one day plus 3661000 ms, which prints "1970-01-02 01:01:01 UTC".
  // Milliseconds are dropped from the output.
  const hh_mm_ss<milliseconds> tod(t - day);
  char buf[80];
  // The 80-byte buffer is far longer than the fixed-width text, which is 23 characters for
  // four-digit years.
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d UTC", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                static_cast<int>(tod.seconds().count()));
  return buf;
}

std::string ContentSecurityPolicy() {
  // The hash is quoted inside the script-src value, as in "script-src 'sha256-…'".
  return "default-src 'none'; style-src 'unsafe-inline'; img-src data:; script-src '" + PageScriptHash() + "'";
}

// The policy meta tag is the first element after the charset, so it governs everything that
// follows in the page.
void BeginPage(Html& h, std::string_view title) {
  h.Raw(
       "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
       "<meta http-equiv=\"Content-Security-Policy\"")
      .Attr("content", ContentSecurityPolicy())
      .Raw(">\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>")
      .Text(title)
      .Raw("</title>\n<style>")
      .Raw(kStyle)
      .Raw("</style>\n</head>\n<body>\n");
}

// Nothing may be added between the tags: the browser hashes the exact script text, and any extra
// byte, even a newline, would stop it matching PageScriptHash and the script would be blocked.
void EndPage(Html& h) { h.Raw("<script>").Raw(kScript).Raw("</script>\n</body>\n</html>\n"); }

}  // namespace view
