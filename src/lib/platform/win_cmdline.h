// Windows command lines. A Windows program gets its arguments as one string
// and splits it itself (CommandLineToArgvW and the C runtime share the rules:
// blanks separate words, double quotes group, backslashes escape a quote
// only when they stand right before it). These functions build the string
// that those rules split back into exactly the given words. Portable code,
// so that its rules are checked on every platform.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// `arg` as one word of a command line: unchanged when it needs no quoting,
// else in double quotes with its quotes and the backslashes before them (or
// before the closing quote) escaped. UTF-8 in, UTF-8 out.
std::string QuoteWindowsArg(std::string_view arg);

// `program` and `args`, each quoted, joined by single blanks.
std::string WindowsCommandLine(std::string_view program, const std::vector<std::string>& args);

}  // namespace platform
