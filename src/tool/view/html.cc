/*
 * Escapes text for HTML contents and attributes, percent-encodes file names for links and formats
 * figures. Html appends to one string, and every Text, Attr and Elem value passes through the
 * single Escape loop.
 */
#include "view/html.h"

#include <charconv>
#include <cmath>

namespace view {
namespace {

// U+FFFD, in place of the controls that must not reach a page.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Copies runs of bytes that need no escape in one append each. For "a<b", reaching '<' appends "a"
// then "&lt;" and moves plain to 2; the loop's end appends "b". Bytes from 0x80 up pass unchanged.
void Escape(std::string& out, std::string_view s, bool attr) {
  size_t plain = 0;  // start of the run of bytes that need no escape
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    std::string_view rep;
    switch (c) {
      case '&':
        rep = "&amp;";
        break;
      case '<':
        rep = "&lt;";
        break;
      case '>':
        rep = "&gt;";
        break;
      case '"':
        rep = "&quot;";
        break;
      case '\'':
        rep = "&#39;";
        break;
      case '`':
        if (attr) rep = "&#96;";
        break;
      case '=':
        if (attr) rep = "&#61;";
        break;
      case '\t':
      case '\n':
      case '\r':
        break;
      default:
        // Other C0 controls and DEL become U+FFFD.
        if (c < 0x20 || c == 0x7F) rep = kReplacement;
        break;
    }
    if (rep.empty()) continue;
    out.append(s.substr(plain, i - plain));
    out.append(rep);
    plain = i + 1;
  }
  out.append(s.substr(plain));
}

}  // namespace

void AppendText(std::string& out, std::string_view s) { Escape(out, s, false); }
void AppendAttr(std::string& out, std::string_view s) { Escape(out, s, true); }

std::string PercentEncode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      // Two hex digits are written, high nibble first: a space (0x20) becomes "%20".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string FormatFigure(double v, int decimals) {
  if (!std::isfinite(v)) return "?";
  char buf[400];  // room for any double in fixed notation
  // Fixed notation rounds to `decimals` places: 1.23456 with 2 gives "1.23".
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return "?";
  std::string s(buf, r.ptr);
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  // A tiny negative rounds to "-0.000", which the trimming turns into "-0"; it is shown as "0".
  if (s == "-0") s = "0";
  return s;
}

Html& Html::Attr(std::string_view name, std::string_view value) {
  // name is appended unescaped, so it must be a fixed name the page itself writes.
  out_.push_back(' ');
  out_.append(name);
  out_.append("=\"");
  AppendAttr(out_, value);
  out_.push_back('"');
  return *this;
}

Html& Html::Num(int64_t v) {
  out_.append(std::to_string(v));
  return *this;
}

Html& Html::Num(double v, int decimals) {
  out_.append(FormatFigure(v, decimals));
  return *this;
}

Html& Html::Elem(std::string_view tag, std::string_view text) {
  out_.push_back('<');
  out_.append(tag);
  out_.push_back('>');
  AppendText(out_, text);
  out_.append("</");
  out_.append(tag);
  out_.push_back('>');
  return *this;
}

}  // namespace view
