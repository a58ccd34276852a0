// Writing HTML whose text comes from a twin, that is from servers and
// commands nobody vetted: every such text goes through Text() or Attr(), so
// that it can only ever be text, never markup.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace view {

// Appends `s` escaped for an element's content: & < > " ' become entities,
// NUL and the C0 controls other than tab, line feed and carriage return
// become U+FFFD (an HTML parser would turn NUL into it or complain).
void AppendText(std::string& out, std::string_view s);

// Appends `s` escaped for a double-quoted attribute value. The same entities
// as AppendText plus the backtick and "=", so that a value stays one value
// even if a page ever lost its quotes. Never use it for an attribute whose
// value is a URL, a style or a script: those are built by the page itself.
void AppendAttr(std::string& out, std::string_view s);

// `s` percent-encoded for a relative URL's path: every byte outside
// A-Z a-z 0-9 - . _ ~ becomes %XX. Still needs AppendAttr (a no-op on it).
std::string PercentEncode(std::string_view s);

// A small writer of one page held in memory, written out once.
class Html {
 public:
  // Raw markup the page itself wrote (tags, fixed words). Never twin text.
  Html& Raw(std::string_view markup) {
    out_.append(markup);
    return *this;
  }
  // Text from anywhere, escaped.
  Html& Text(std::string_view s) {
    AppendText(out_, s);
    return *this;
  }
  // `name="value"` with a leading blank, value escaped.
  Html& Attr(std::string_view name, std::string_view value);
  // A whole number or a figure (up to 3 decimals, no trailing zeros).
  Html& Num(int64_t v);
  Html& Num(double v, int decimals = 3);
  // <tag>text</tag>, text escaped.
  Html& Elem(std::string_view tag, std::string_view text);

  std::string& str() { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

// A figure as the page shows it: up to `decimals` decimals, trailing zeros
// and a trailing point dropped ("23.4", "20", "0.512").
std::string FormatFigure(double v, int decimals = 3);

}  // namespace view
