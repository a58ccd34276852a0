// The command line: 15 options, parsed with the rules users of the tool have
// always typed: one or two dashes, "-x=v" or "-x v" for text and integer
// options, booleans set by naming them (or "-x=false"), parsing stops at the
// first word that is not an option or after "--".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace cli {

struct Options {
  bool testDn = false;    // -download
  bool src = false;       // -src
  std::string dnFrom;     // -from
  std::string output;     // -o
  std::string headers;    // -H
  std::string dnUrl;      // -s
  bool testUp = false;    // -upload
  std::string upFile;     // -f
  std::string dst;        // -to
  bool resumble = false;  // -r
  std::string ak;         // -ak
  std::string sk;         // -sk
  std::string bucket;     // -bucket
  bool showInfo = false;  // -info
  int64_t timeout = 0;    // -timeout, minutes
};

enum class ParseStatus {
  kOk,
  kHelp,   // -h or -help: usage, exit status 2, no complaint
  kError,  // complaint line, usage, exit status 2
};

struct ParseResult {
  ParseStatus status = ParseStatus::kOk;
  Options options;
  std::string complaint;  // for kError: the line for standard error
};

// Parses the words after the program name.
ParseResult ParseArgs(std::span<const std::string> args);

// Whether the option of this name (without dashes) takes a value, so that
// "-name word" makes the next word its value. False for boolean and unknown
// names.
bool FlagTakesValue(std::string_view name);

// Quotes a text the way the complaint lines show a bad value: in double
// quotes, with backslash escapes for quotes, backslashes and control bytes.
std::string Quote(std::string_view s);

// The usage text, ending in one more line break than its last line.
std::string_view UsageText();

inline constexpr std::string_view kVersionLine = "Korvanix v1.2(20140630)";
inline constexpr std::string_view kUserString = "korvanix-20140630";

}  // namespace cli
