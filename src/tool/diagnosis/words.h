// Splitting command output into lines and words, the shared first step of
// the command-output parsers.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace diagnosis {

// The lines of `text`, split at LF, each without its trailing CR (Windows
// commands end their lines with CR LF).
std::vector<std::string_view> Lines(std::string_view text);

// The non-empty runs of `line` between blanks, tabs and the characters of
// `extra_separators`.
std::vector<std::string_view> Words(std::string_view line, std::string_view extra_separators = {});

// The decimal number that is the whole of `word` ("85", "0.512"); empty for
// anything else.
std::optional<double> ParseNumber(std::string_view word);

// The whole number that is the whole of `word` ("5"), up to 999999999;
// empty for anything else, so that no figure from command output overflows.
std::optional<int> ParseCount(std::string_view word);

// The first IP address among the words of `line` when brackets, parentheses
// and commas also separate words; empty when there is none.
std::string_view FirstAddress(std::string_view line);

}  // namespace diagnosis
