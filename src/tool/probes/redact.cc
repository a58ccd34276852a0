#include "probes/redact.h"

#include <algorithm>
#include <vector>

#include "base/strings.h"
#include "cli/options.h"

namespace probes {
namespace {

// Where the authority of a URL ends for the URL parser.
bool IsUrlAuthorityEnd(char c) { return c == '/' || c == '?' || c == '#'; }

// In running text a URL also ends at a blank or a quote around it.
bool IsTextAuthorityEnd(char c) {
  return IsUrlAuthorityEnd(c) || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'';
}

struct Range {
  size_t from, to;
};

// The password of the authority that starts at `start`: from after the
// user info's first ":" to the authority's last "@" (so a bare "@" in the
// password is masked with it).
void AddPassword(std::string_view text, size_t start, bool (*is_end)(char), std::vector<Range>& out) {
  size_t end = start;
  while (end < text.size() && !is_end(text[end])) ++end;
  std::string_view authority = text.substr(start, end - start);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return;
  size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return;
  out.push_back({start + colon + 1, start + at});
}

// Every authority after a "://", wherever it stands (also inside another
// URL's authority, as in "HTTP://u:p@h" read with "http://" put in front).
void AddAllPasswords(std::string_view text, bool (*is_end)(char), std::vector<Range>& out) {
  for (size_t sep = text.find("://"); sep != std::string_view::npos; sep = text.find("://", sep + 1)) {
    AddPassword(text, sep + 3, is_end, out);
  }
}

// `text` with each password range (overlapping ones merged) as kMask.
std::string Mask(std::string_view text, std::vector<Range> ranges) {
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.from < b.from; });
  std::vector<Range> merged;
  for (const Range& r : ranges) {
    if (!merged.empty() && r.from <= merged.back().to) {
      merged.back().to = std::max(merged.back().to, r.to);
    } else {
      merged.push_back(r);
    }
  }
  std::string out;
  size_t pos = 0;
  for (const Range& r : merged) {
    out.append(text.substr(pos, r.from - pos));
    out.append(kMask);
    pos = r.to;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

std::string MaskUrlPasswords(std::string_view text) {
  std::vector<Range> ranges;
  AddAllPasswords(text, IsTextAuthorityEnd, ranges);
  return Mask(text, std::move(ranges));
}

std::string MaskUrlPassword(std::string_view url) {
  // One URL: its user info runs as far as the URL parser reads it, quotes
  // and all ("http://user:it's@host/" sends the password "it's").
  std::vector<Range> ranges;
  AddAllPasswords(url, IsUrlAuthorityEnd, ranges);
  // The download test puts "http://" in front of a URL that does not begin
  // with "http://" or "https://": then the authority starts at the front.
  if (url.substr(0, 7) != "http://" && url.substr(0, 8) != "https://") AddPassword(url, 0, IsUrlAuthorityEnd, ranges);
  return Mask(url, std::move(ranges));
}

bool IsSecretHeader(std::string_view name) {
  name = base::TrimBlanks(name);
  return base::EqualFold(name, "Authorization") || base::EqualFold(name, "Proxy-Authorization") ||
         base::EqualFold(name, "Cookie");
}

std::string MaskHeaderOption(std::string_view text) {
  std::string out;
  for (;;) {
    size_t bar = text.find('|');
    std::string_view piece = text.substr(0, bar);
    size_t colon = piece.find(':');
    if (colon != std::string_view::npos && IsSecretHeader(piece.substr(0, colon))) {
      size_t v = colon + 1;
      while (v < piece.size() && (piece[v] == ' ' || piece[v] == '\t')) ++v;
      out.append(piece.substr(0, v));
      out.append(kMask);
    } else {
      out.append(piece);
    }
    if (bar == std::string_view::npos) break;
    out.push_back('|');
    text.remove_prefix(bar + 1);
  }
  return out;
}

std::string MaskedCommandLine(const std::vector<std::string>& argv) {
  enum class Value { kNone, kSecret, kHeaders, kUrl };
  auto kind_of = [](std::string_view name) {
    if (name == "sk") return Value::kSecret;
    if (name == "H") return Value::kHeaders;
    if (name == "s") return Value::kUrl;
    return Value::kNone;
  };
  auto mask_value = [](Value kind, std::string_view v) {
    switch (kind) {
      case Value::kSecret:
        return std::string(kMask);
      case Value::kHeaders:
        return MaskUrlPasswords(MaskHeaderOption(v));
      case Value::kUrl:
        return MaskUrlPassword(v);
      case Value::kNone:
        break;
    }
    return MaskUrlPasswords(v);
  };

  std::string line;
  // Set when the previous word was an option that takes the next word as
  // its value. Words after the first non-option are still read as options:
  // a secret typed there is masked all the same.
  bool has_pending = false;
  Value pending = Value::kNone;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& word = argv[i];
    if (i > 0) line.push_back(' ');
    if (i == 0) {
      line += word;
      continue;
    }
    if (has_pending) {
      line += mask_value(pending, word);
      has_pending = false;
      continue;
    }
    if (word.size() < 2 || word[0] != '-' || word == "--") {
      line += MaskUrlPasswords(word);
      continue;
    }
    size_t dashes = word[1] == '-' ? 2 : 1;
    std::string_view name = std::string_view(word).substr(dashes);
    size_t eq = name.find('=');
    if (eq == std::string_view::npos) {
      line += word;
      if (cli::FlagTakesValue(name)) {
        has_pending = true;
        pending = kind_of(name);
      }
      continue;
    }
    std::string_view flag = name.substr(0, eq);
    size_t value_at = dashes + eq + 1;
    line += word.substr(0, value_at);
    line += mask_value(kind_of(flag), std::string_view(word).substr(value_at));
  }
  return line;
}

}  // namespace probes
