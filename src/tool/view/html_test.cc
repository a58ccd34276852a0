/*
 * Checks that the escapers turn hostile strings into inert text and that Html quotes and escapes
 * attribute values. Also checks that PercentEncode keeps only unreserved bytes and that
 * FormatFigure drops trailing zeros and a negative zero.
 */
#include "view/html.h"

#include <gtest/gtest.h>

namespace view {
namespace {

// Strings that would be markup, break out of an attribute, or end the style
// or script element if they reached a page unescaped.
TEST(HtmlEscape, HostileStringsBecomeTextInBothContexts) {
  // Each input is paired with what AppendText and AppendAttr must give; the attribute form differs
  // only where "=" or a backtick occurs.
  const struct {
    std::string in;
    std::string text;
    std::string attr;
  } cases[] = {
      {"plain words 1.2.3.4", "plain words 1.2.3.4", "plain words 1.2.3.4"},
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"\"><img src=x onerror=alert(1)>", "&quot;&gt;&lt;img src=x onerror=alert(1)&gt;",
       "&quot;&gt;&lt;img src&#61;x onerror&#61;alert(1)&gt;"},
      {"' onmouseover='alert(1)", "&#39; onmouseover=&#39;alert(1)", "&#39; onmouseover&#61;&#39;alert(1)"},
      {"</style><style>*{display:none}", "&lt;/style&gt;&lt;style&gt;*{display:none}",
       "&lt;/style&gt;&lt;style&gt;*{display:none}"},
      {"&lt; stays &amp; visible", "&amp;lt; stays &amp;amp; visible", "&amp;lt; stays &amp;amp; visible"},
      {"`x` a=b", "`x` a=b", "&#96;x&#96; a&#61;b"},
      {std::string("nul\0bell\x07", 9) + "tab\tnl\n",
       "nul\xEF\xBF\xBD"
       "bell\xEF\xBF\xBD"
       "tab\tnl\n",
       "nul\xEF\xBF\xBD"
       "bell\xEF\xBF\xBD"
       "tab\tnl\n"},
      {"\xE4\xBD\xA0\xE5\xA5\xBD <b>", "\xE4\xBD\xA0\xE5\xA5\xBD &lt;b&gt;", "\xE4\xBD\xA0\xE5\xA5\xBD &lt;b&gt;"},
      {"<!-- -->]]><![CDATA[", "&lt;!-- --&gt;]]&gt;&lt;![CDATA[", "&lt;!-- --&gt;]]&gt;&lt;![CDATA["},
  };
  for (const auto& c : cases) {
    std::string text, attr;
    AppendText(text, c.in);
    AppendAttr(attr, c.in);
    EXPECT_EQ(text, c.text) << c.in;
    EXPECT_EQ(attr, c.attr) << c.in;
    // Whatever the input, neither output may hold a raw angle bracket or quote.
    for (const std::string* out : {&text, &attr}) {
      EXPECT_EQ(out->find_first_of("<>\"'"), std::string::npos) << *out;
    }
  }
}

TEST(HtmlWriter, AttributesAreQuotedAndEscaped) {
  Html h;
  // The value's quotes and "=" are escaped, so the whole string stays the value of data-code and
  // no onclick attribute arises.
  h.Raw("<p").Attr("data-code", "x\" onclick=\"alert(1)").Raw(">").Text("a<b").Raw("</p>");
  EXPECT_EQ(h.str(), "<p data-code=\"x&quot; onclick&#61;&quot;alert(1)\">a&lt;b</p>");
}

TEST(PercentEncode, KeepsOnlyUnreservedBytes) {
  EXPECT_EQ(PercentEncode("korvanix.result.AbC-d_e~1.html"), "korvanix.result.AbC-d_e~1.html");
  EXPECT_EQ(PercentEncode("a b\"<>/\\?#:\xE4"), "a%20b%22%3C%3E%2F%5C%3F%23%3A%E4");
  // The colon is encoded, so a link built from this string stays a relative path.
  EXPECT_EQ(PercentEncode("javascript:alert(1)"), "javascript%3Aalert%281%29");
}

TEST(FormatFigure, DropsTrailingZeros) {
  EXPECT_EQ(FormatFigure(23.400), "23.4");
  EXPECT_EQ(FormatFigure(20.0), "20");
  EXPECT_EQ(FormatFigure(0.512), "0.512");
  EXPECT_EQ(FormatFigure(1.23456, 2), "1.23");
  // -0.0001 rounds to "-0.000" and must come out as "0", not "-0".
  EXPECT_EQ(FormatFigure(-0.0001), "0");
}

}  // namespace
}  // namespace view
