/*
 * Masks secrets before text goes into the report: passwords in URL user info, the values of secret
 * headers, and the values of secret flags on the command line. MaskedCommandLine walks argv word
 * by word. It remembers when an option takes the next word as its value and picks a masking for
 * that value by the option's name.
 */
#include "probes/redact.h"

#include "run/options.h"

namespace probes {
namespace {

// The authority stops at a path, query, fragment, white space or quote, so a URL inside a sentence
// or inside quotes ends there.
bool IsAuthorityEnd(char c) {
  return c == '/' || c == '?' || c == '#' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' ||
         c == '\'';
}

// ASCII-only lowering, which does not depend on the locale.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string MaskUrlPasswords(std::string_view text) {
  std::string out;
  size_t pos = 0;
  for (;;) {
    // Each "://" starts a URL. Text between URLs is copied unchanged.
    size_t sep = text.find("://", pos);
    if (sep == std::string_view::npos) break;
    size_t start = sep + 3;
    size_t end = start;
    while (end < text.size() && !IsAuthorityEnd(text[end])) ++end;
    std::string_view authority = text.substr(start, end - start);
    // The last '@' ends the user info, and its first ':' starts the password. A password that
    // contains ':' or '@' is therefore masked whole.
    size_t at = authority.rfind('@');
    // Without an '@' there is no password, so "user@host" and "host:port" stay unchanged.
    size_t colon = at == std::string_view::npos ? at : authority.substr(0, at).find(':');
    if (colon != std::string_view::npos) {
      out.append(text.substr(pos, start + colon + 1 - pos));
      out.append(kMask);
      out.append(text.substr(start + at, end - (start + at)));
    } else {
      out.append(text.substr(pos, end - pos));
    }
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

std::string MaskUrlPassword(std::string_view url) {
  if (url.find("://") != std::string_view::npos) return MaskUrlPasswords(url);
  constexpr std::string_view kScheme = "http://";
  return MaskUrlPasswords(std::string(kScheme) + std::string(url)).substr(kScheme.size());
}

bool IsSecretHeader(std::string_view name) {
  name = TrimBlanks(name);
  // Header names match after trimming blanks and ignoring ASCII case.
  return EqualFold(name, "Authorization") || EqualFold(name, "Proxy-Authorization") || EqualFold(name, "Cookie");
}

// The value is pieces separated by '|', each "Name: value". "Cookie: a=1|X: y" becomes "Cookie: ",
// the mask, then "|X: y", with the separators and the blanks after the colon kept.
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
      case Value::kSecret: return std::string(kMask);
      // URLs inside the values of headers that are not secret are still checked for passwords.
      case Value::kHeaders: return MaskUrlPasswords(MaskHeaderOption(v));
      case Value::kUrl: return MaskUrlPassword(v);
      case Value::kNone: break;
    }
    // Every other value still has URL passwords masked.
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
    // The program path is copied as it is.
    if (i == 0) {
      line += word;
      continue;
    }
    if (has_pending) {
      line += mask_value(pending, word);
      has_pending = false;
      continue;
    }
    // Plain words, a lone "-" and "--" only get URL masking.
    if (word.size() < 2 || word[0] != '-' || word == "--") {
      line += MaskUrlPasswords(word);
      continue;
    }
    size_t dashes = word[1] == '-' ? 2 : 1;
    std::string_view name = std::string_view(word).substr(dashes);
    size_t eq = name.find('=');
    // A bare flag is copied, and if it takes a value the next word is masked by this flag's kind.
    if (eq == std::string_view::npos) {
      line += word;
      if (run::FlagTakesValue(name)) {
        has_pending = true;
        pending = kind_of(name);
      }
      continue;
    }
    std::string_view flag = name.substr(0, eq);
    // For "--sk=abc": two dashes, name "sk=abc", eq at 2, so value_at is 5, "--sk=" is kept and
    // "abc" is masked.
    size_t value_at = dashes + eq + 1;
    line += word.substr(0, value_at);
    line += mask_value(kind_of(flag), std::string_view(word).substr(value_at));
  }
  return line;
}

}  // namespace probes
