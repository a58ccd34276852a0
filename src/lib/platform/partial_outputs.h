// The temporary files of output files being written, so that a run that ends
// early (time limit, Ctrl-C) removes them on its way out instead of leaving
// a partial download behind.
//
// One mutex of this module guards the list; the finisher of an early end
// takes it from another thread while the main flow may be writing or
// committing, so a commit (the rename) and a removal never cross.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"

namespace platform {

// Records `temp` as a partial output. Fails once RemovePartialOutputs has
// run: the process is ending.
base::Error TrackPartialOutput(const std::string& temp);

// Runs `finish` (a rename, say) under the list's lock and forgets `temp`
// when it succeeds; fails without running it when the outputs were removed.
base::Error FinishPartialOutput(const std::string& temp, const std::function<base::Error()>& finish);

// Forgets `temp` after its owner removed it.
void ForgetPartialOutput(const std::string& temp);

// Deletes every partial output now and refuses new ones. For the early end
// of the process.
void RemovePartialOutputs();

// Deletes one file by name, quietly; implemented per platform.
void RemoveFileQuietly(const std::string& path);

}  // namespace platform
