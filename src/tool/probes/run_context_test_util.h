// A run of a test's own: default settings, an empty record and the live
// seams, each of which the test may replace before the probe runs.
#pragma once

#include "probes/run_context.h"

namespace probes {

struct TestRun {
  TestRun() = default;
  TestRun(const TestRun&) = delete;  // ctx refers to the members
  TestRun& operator=(const TestRun&) = delete;

  record::Record Snapshot() const { return recorder.Snapshot(); }

  settings::Settings settings;
  record::Recorder recorder;
  RunContext ctx = LiveRunContext(settings, recorder);
};

}  // namespace probes
