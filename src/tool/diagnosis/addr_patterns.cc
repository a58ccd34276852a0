#include "diagnosis/addr_patterns.h"

namespace diagnosis {
namespace {

constexpr std::string_view kV4 = R"re((?:[0-9]{1,3}\.){3}[0-9]{1,3})re";

// One literal per form of the address; a zone is limited to the characters
// of an interface name so that it cannot take the rest of a line or URL.
constexpr std::string_view kV6 =
    R"re(\s*((([0-9A-Fa-f]{1,4}:){7}([0-9A-Fa-f]{1,4}|:)))re"
    R"re(|(([0-9A-Fa-f]{1,4}:){6}(:[0-9A-Fa-f]{1,4}|((25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\)re"
    R"re(d\d|[1-9]?\d)){3})|:)))re"
    R"re(|(([0-9A-Fa-f]{1,4}:){5}(((:[0-9A-Fa-f]{1,4}){1,2})|:((25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2)re"
    R"re([0-4]\d|1\d\d|[1-9]?\d)){3})|:)))re"
    R"re(|(([0-9A-Fa-f]{1,4}:){4}(((:[0-9A-Fa-f]{1,4}){1,3})|((:[0-9A-Fa-f]{1,4})?:((25[0-5]|2[0-4]\d|1\d\d|[)re"
    R"re(1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}))|:)))re"
    R"re(|(([0-9A-Fa-f]{1,4}:){3}(((:[0-9A-Fa-f]{1,4}){1,4})|((:[0-9A-Fa-f]{1,4}){0,2}:((25[0-5]|2[0-4]\d|1\d)re"
    R"re(\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}))|:)))re"
    R"re(|(([0-9A-Fa-f]{1,4}:){2}(((:[0-9A-Fa-f]{1,4}){1,5})|((:[0-9A-Fa-f]{1,4}){0,3}:((25[0-5]|2[0-4]\d|1\d)re"
    R"re(\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}))|:)))re"
    R"re(|(([0-9A-Fa-f]{1,4}:){1}(((:[0-9A-Fa-f]{1,4}){1,6})|((:[0-9A-Fa-f]{1,4}){0,4}:((25[0-5]|2[0-4]\d|1\d)re"
    R"re(\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}))|:)))re"
    R"re(|(:(((:[0-9A-Fa-f]{1,4}){1,7})|((:[0-9A-Fa-f]{1,4}){0,5}:((25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-)re"
    R"re(5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}))|:)))(%[0-9A-Za-z._~-]+)?\s*)re";

re2::RE2::Options PatternOptions() {
  re2::RE2::Options o;
  // Latin-1: every byte is one character, so "." takes any byte but "\n"
  // whether or not the text is valid UTF-8; the rest of both patterns is
  // ASCII, so the matches are those of the UTF-8 reading of valid text.
  o.set_encoding(re2::RE2::Options::EncodingLatin1);
  o.set_longest_match(false);  // leftmost-first, not leftmost-longest
  o.set_case_sensitive(true);
  o.set_dot_nl(false);
  o.set_log_errors(false);
  return o;
}

}  // namespace

const re2::RE2& regv4() {
  static const re2::RE2* re = new re2::RE2(re2::StringPiece(kV4.data(), kV4.size()), PatternOptions());
  return *re;
}

const re2::RE2& regv6() {
  static const re2::RE2* re = new re2::RE2(re2::StringPiece(kV6.data(), kV6.size()), PatternOptions());
  return *re;
}

bool FindFirst(const re2::RE2& re, std::string_view text, std::string_view* match) {
  re2::StringPiece m;
  if (!re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), re2::RE2::UNANCHORED, &m, 1)) {
    return false;
  }
  if (match != nullptr) *match = std::string_view(m.data(), m.size());
  return true;
}

}  // namespace diagnosis
