/*
 * Writes a whole file at once: create, write, commit, stopping at and returning the first failing
 * step's error.
 */
#include "platform/output_file.h"

namespace platform {

base::Error WriteFileAtomic(const std::string& path, std::string_view content, Durability durability) {
  auto file = OutputFile::Create(path, durability);
  if (!file.ok()) return file.error();
  if (base::Error err = (*file)->Write(content); err.failed()) return err;
  return (*file)->Commit();
}

}  // namespace platform
