// The one way the program writes a file for the user to keep: a downloaded
// body saved to a user-named path, the report files.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace platform {

// A file written in pieces that takes the place of `path` only once it is
// complete. For a regular file (or no file yet) at `path`, the data goes to
// a new temporary file in the same directory, created with permission bits
// 0666 as narrowed by the umask (never executable); Commit() flushes it to
// the disk and renames it over `path`, so that `path` holds the old file or
// the whole new one even after a power loss. Destroying the OutputFile
// without a successful Commit() removes it, so a failed download leaves
// `path` as it was; an early end of the process removes it through
// RemovePartialOutputs (partial_outputs.h).
// On POSIX, a symbolic link at `path` inside a sticky, world-writable folder
// is followed only when it belongs to the user or to the folder's owner. A path that
// names a device or pipe (/dev/null, say) is written directly, since such a
// file cannot be replaced. Not thread-safe.
// Whether Commit() waits for the data to reach the disk before the rename.
// kCached skips that wait (one to several milliseconds a file): for files
// that can be made again from what they show (a page drawn from a report),
// where a crash may leave the old file, the new one or an empty one.
enum class Durability { kFlushed, kCached };

class OutputFile {
 public:
  static base::Result<std::unique_ptr<OutputFile>> Create(const std::string& path,
                                                          Durability durability = Durability::kFlushed);

  virtual ~OutputFile() = default;
  // Writes all of `data`.
  virtual base::Error Write(std::string_view data) = 0;
  // Finishes the file. After a failure the file is discarded.
  virtual base::Error Commit() = 0;
};

// Writes all of `content` as the file at `path` through an OutputFile: on
// success `path` holds exactly `content`; on failure `path` is as it was,
// no temporary file is left, and the error names the step and the path
// ("write <path>: No space left on device"). Like OutputFile::Create, it
// fails once RemovePartialOutputs has run: the process is ending.
base::Error WriteFileAtomic(const std::string& path, std::string_view content,
                            Durability durability = Durability::kFlushed);

}  // namespace platform
