// The guided run of a double-clicked program: with no command line to read,
// it asks the user for what one would have said.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace run {

// Greets the user (in English and Chinese) through `out`, asks for the
// problem URL (empty: no download test) and whether to test the upload too
// (y/N), reading each answer with `read_line` (nothing: the input ended,
// taken as an empty answer). Returns the option words of the same run, as
// they would follow the program's name: "-download" "-s" URL and/or
// "-upload"; none when neither test was chosen.
std::vector<std::string> AskForRun(const std::function<void(const std::string&)>& out,
                                   const std::function<std::optional<std::string>()>& read_line);

}  // namespace run
