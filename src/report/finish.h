// Report finishing: the report identifier, line ends, location annotation,
// the report file, the mail, and the console lines that tell the user the
// identifier to quote.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace report {

// Finishes the report from `text` (the buffer's content). Blocks until the
// file is written and the mail is sent or has failed. Returns the full path
// of the report file, empty when it could not be written.
std::string makeReport(const std::string& text);

// The full path of the file at `path` (relative to the current directory);
// `path` itself when the system cannot tell.
std::string FullPath(const std::string& path);

// Writes `content` to `path` with mode 0666 (before the umask) so that the
// final name only ever holds a complete file: the bytes go to a temporary
// file in the same directory, which then replaces `path`.
base::Error WriteFileAtomic(const std::string& path, std::string_view content, unsigned mode = 0666);

// Every line feed that no carriage return precedes becomes "\r\n"; a
// CR LF already in the text stays as it is.
std::string ToCrlf(std::string_view text);

}  // namespace report
