/*
 * Parses command-line words into Options through a table of flags that maps each name to a kind
 * and a member pointer of Options. ParseArgs walks the words, looks each flag up by name, and
 * stores a boolean, text or integer through that pointer, converting with ParseBool or ParseInt.
 * After the loop it rejects -from and -to values that look like options. Quote formats bad values
 * for the complaint lines, and FlagTakesValue answers from the same table.
 */
#include "cli/options.h"

#include <limits>
#include <optional>
#include <vector>

namespace cli {
namespace {

// Decides whether a flag consumes a value and which member pointer of Flag is used.
enum class Kind { kBool, kText, kInt };

struct Flag {
  std::string_view name;
  Kind kind;
  // Exactly one of these points into the Options being filled.
  bool Options::*b = nullptr;
  std::string Options::*s = nullptr;
  int64_t Options::*i = nullptr;
};

// Registered in the order users see them in the help of older versions.
const std::vector<Flag>& Flags() {
  // Built once on the first call; Lookup returns the first entry with a name, so a repeated name
  // would never be reached past its first entry.
  static const std::vector<Flag> flags = {
      {"download", Kind::kBool, &Options::testDn},
      {"src", Kind::kBool, &Options::src},
      {"from", Kind::kText, nullptr, &Options::dnFrom},
      {"o", Kind::kText, nullptr, &Options::output},
      {"H", Kind::kText, nullptr, &Options::headers},
      {"s", Kind::kText, nullptr, &Options::dnUrl},
      {"upload", Kind::kBool, &Options::testUp},
      {"f", Kind::kText, nullptr, &Options::upFile},
      {"to", Kind::kText, nullptr, &Options::dst},
      {"r", Kind::kBool, &Options::resumble},
      {"ak", Kind::kText, nullptr, &Options::ak},
      {"sk", Kind::kText, nullptr, &Options::sk},
      {"bucket", Kind::kText, nullptr, &Options::bucket},
      {"info", Kind::kBool, &Options::showInfo},
      {"timeout", Kind::kInt, nullptr, nullptr, &Options::timeout},
  };
  return flags;
}

// Only these exact spellings are accepted; anything else, such as "yes" or "", gives nullopt.
std::optional<bool> ParseBool(std::string_view v) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"})
    if (v == t) return true;
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"})
    if (v == f) return false;
  return std::nullopt;
}

// Decimal, "0x" hexadecimal, "0o" or leading "0" octal, "0b" binary, with an
// optional sign. Returns the error text on failure.
std::optional<std::string> ParseInt(std::string_view v, int64_t& out) {
  std::string_view s = v;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // A prefix needs at least two characters: "0" alone stays decimal zero, "010" is octal 8, and
  // "0x" leaves nothing, which the next check rejects.
  int base = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'O')) {
    base = 8;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'b' || s[1] == 'B')) {
    base = 2;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    base = 8;
    s.remove_prefix(1);
  }
  if (s.empty()) return "parse error";
  // Accumulate as a negative number so that the most negative value fits.
  const int64_t min = std::numeric_limits<int64_t>::min();
  int64_t acc = 0;
  bool overflow = false;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return "parse error";
    // So "08" fails in base 8; this check comes before the overflow skip, so a bad digit after an
    // overflow still gives a parse error.
    if (d >= base) return "parse error";
    if (overflow) continue;
    // acc * base - d stays at or above min exactly when acc is at least (min + d) / base, which
    // rounds toward zero, that is upward for these negatives.
    if (acc < (min + d) / base) {
      overflow = true;
      continue;
    }
    acc = acc * base - d;
  }
  // Only the positive reading can fail here: "9223372036854775808" accumulates exactly to min,
  // whose negation does not fit, while "-9223372036854775808" is kept.
  if (overflow || (!neg && acc == min)) return "value out of range";
  out = neg ? acc : -acc;
  return std::nullopt;
}

const Flag* Lookup(std::string_view name) {
  for (const Flag& f : Flags())
    if (f.name == name) return &f;
  return nullptr;
}

}  // namespace

bool FlagTakesValue(std::string_view name) {
  const Flag* f = Lookup(name);
  return f != nullptr && f->kind != Kind::kBool;
}

std::string Quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Other control bytes become two lowercase hex digits, for example 0x01 gives \x01; bytes
        // from 0x80 up pass unchanged, so UTF-8 text stays readable.
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += "\"";
  return out;
}

ParseResult ParseArgs(std::span<const std::string> args) {
  ParseResult r;
  // Each failure returns a copy of r with status and complaint set, still holding the options
  // parsed so far.
  auto fail = [&r](std::string complaint) {
    r.status = ParseStatus::kError;
    r.complaint = std::move(complaint);
    return r;
  };
  size_t i = 0;
  while (i < args.size()) {
    const std::string& word = args[i];
    // A lone "-" counts as a non-option word.
    if (word.size() < 2 || word[0] != '-') break;  // first non-option word
    size_t dashes = 1;
    if (word[1] == '-') {
      dashes = 2;
      if (word.size() == 2) break;  // "--" ends the options
    }
    std::string_view name = std::string_view(word).substr(dashes);
    // Rejects "---r" and "-=r"; the complaint shows the word as typed.
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + word);
    ++i;
    std::optional<std::string> value;
    // Splits at the first "=", so a value may itself contain "="; "--x=1" looks up "x".
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      value = std::string(name.substr(eq + 1));
      name = name.substr(0, eq);
    }
    const Flag* flag = Lookup(name);
    if (flag == nullptr) {
      // Help is reached only when no table entry has that name; "-h=1" is help too.
      if (name == "help" || name == "h") {
        r.status = ParseStatus::kHelp;
        return r;
      }
      return fail("flag provided but not defined: -" + std::string(name));
    }
    // A boolean never takes the next word: "-r false" sets it true, and parsing stops at "false".
    if (flag->kind == Kind::kBool) {
      if (!value) {
        r.options.*(flag->b) = true;
        continue;
      }
      std::optional<bool> b = ParseBool(*value);
      if (!b) return fail("invalid boolean value " + Quote(*value) + " for -" + std::string(name) + ": parse error");
      r.options.*(flag->b) = *b;
      continue;
    }
    if (!value) {
      if (i >= args.size()) return fail("flag needs an argument: -" + std::string(name));
      // The next word is taken whatever it is, even one starting with "-".
      value = args[i++];
    }
    if (flag->kind == Kind::kText) {
      r.options.*(flag->s) = *value;
      continue;
    }
    int64_t n = 0;
    if (auto err = ParseInt(*value, n))
      return fail("invalid value " + Quote(*value) + " for flag -" + std::string(name) + ": " + *err);
    r.options.*(flag->i) = n;
  }
  // -from and -to name servers that the diagnostic commands get as their
  // last word: one beginning with "-" would be read as an option.
  for (const auto& [name, value] :
       {std::pair<std::string_view, const std::string*>{"from", &r.options.dnFrom}, {"to", &r.options.dst}}) {
    // An empty value passes; "[-" catches a bracketed address such as "[-x]:80".
    if (value->starts_with("-") || value->starts_with("[-"))
      return fail("invalid value " + Quote(*value) + " for flag -" + std::string(name) +
                  ": a host name cannot begin with \"-\"");
  }
  return r;
}

// Built once; the returned view points into the static string and stays valid for the life of the
// program.
std::string_view UsageText() {
  static const std::string text =
      "\n"
      "Usage:\n"
      "[Download]:\n"
      "\tkorvanix -download -s problem_url [-H headers][-o output][-timeout mins][-src][-from addr]\n"
      "\t\t-s\t指定下载地址URL\n"
      "\t\t-H\t添加请求的自定义header, 格式: -H \\\"Referer: http://www.example.com\\\"\n"
      "\t\t-o\t指定文件输出路径, 若不指定, 下载的文件内容则被丢弃\n"
      "\t\t-src\t穿透cdn, 从源站下载\n"
      "\t\t-from\t从指定的源站服务器直接下载\n"
      "\t\t-timeout\t设置程序运行的最长时间(单位min)\n"
      "\n"
      "[Upload]:\n"
      "\tkorvanix -upload [-f inputfile][-r][-to addr][-ak access_key][-sk secret_key][-bucket bucket][-timeout "
      "mins]\n"
      "\t\t-f\t指定文件上传, 若不指定则默认随机生成内容上传\n"
      "\t\t-r\t使用断点续上传模式, 若不指定则默认使用普通上传\n"
      "\t\t-ak\t指定 access key\n"
      "\t\t-sk\t指定 secret key\n"
      "\t\t-bucket\t指定 bucket\n"
      "\t\t-to\t上传到指定的服务器\n"
      "\t\t-timeout\t设置程序运行的最长时间(单位min)\n"
      "[Info]:\n"
      "\tkorvanix -info\t显示程序信息\n"
      "\n"
      "Korvanix v1.2(20140630)\n"
      "\n";
  return text;
}

}  // namespace cli
