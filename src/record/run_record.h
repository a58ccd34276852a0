// The record of this process's run.
//
// The one piece of process-wide state the report needs: the watchdog and the
// interrupt handler, which end a run from their own threads, must reach the
// record that the main flow is filling. Its lock is the Recorder's own.
#pragma once

#include "record/recorder.h"

namespace record {

// Made on first use and never destroyed: the watchdog may still hold it
// while the process exits.
Recorder& rec();

}  // namespace record
