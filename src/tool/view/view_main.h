// korvanix-view's command line: a twin's page, or a folder's pages and its
// index. main() only sets up the process and prints what this returns.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace view {

inline constexpr std::string_view kProgram = "korvanix-view";

// What a run says: `out` for standard output (the written page's path, or
// the usage), `err` for standard error, `status` the exit status: 0 pages
// written (or -h); 2 a bad command line, a FILE that is missing, does not
// decode or is not a report, or a DIR without any twin; 1 a page that could
// not be written. Every error line names the file and why.
struct Outcome {
  int status = 0;
  std::string out;
  std::string err;
};

// Runs the words after the program's name. `windows_paths`: join a folder
// and a file name as Windows does (see JoinPath).
Outcome Main(std::span<const std::string> args, bool windows_paths);

// The usage text.
std::string_view Usage();

// The page's path for a twin at `path`, in the form the path was given:
// ".json" at the end becomes ".html"; any other name gets ".html" added.
std::string PagePathFor(std::string_view path);

// `dir` and `name` joined. On POSIX with "/". With `windows` true with "\",
// unless `dir` was written with "/" only; no separator is added after one
// that ends `dir`, nor after a drive ("C:").
std::string JoinPath(std::string_view dir, std::string_view name, bool windows);

// Whether `name` is a twin's file name: korvanix.result.*.json.
bool IsTwinName(std::string_view name);

}  // namespace view
