// The layout of a run's timeline: every command, fetch and upload as a bar
// on one time axis, from its start to its end. Pure: times in, geometry out;
// the page draws it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace view {

struct TimeSpan {
  size_t id = 0;  // the caller's own index, carried to the bar
  int64_t start_ms = 0;
  int64_t end_ms = 0;  // < start_ms is read as start_ms
};

struct Bar {
  size_t id = 0;
  size_t row = 0;    // one row per bar, top to bottom in time order
  double x = 0;      // from the axis' left end, in the width's unit
  double width = 0;  // proportional to the span's length; 0 for a point
};

struct Timeline {
  int64_t origin_ms = 0;  // the time at x = 0: the earliest start
  int64_t length_ms = 0;  // the time at x = width, less origin_ms
  std::vector<Bar> bars;  // by start time, then end time, then id
};

// Lays `spans` out on an axis `width` wide that runs from the earliest
// start (or `run_start_ms` when that is earlier) to the latest end (or
// `run_end_ms` when that is later), so that the run's head and tail without
// a bar still show. A run whose spans all have no length gets an axis of
// 1 ms so that nothing divides by zero.
Timeline LayOut(std::vector<TimeSpan> spans, double width, int64_t run_start_ms = INT64_MAX,
                int64_t run_end_ms = INT64_MIN);

// Round times for the axis' tick marks: a step of 1, 2 or 5 times a power of
// ten milliseconds giving at most `max_ticks` marks over `length_ms`.
int64_t TickStepMs(int64_t length_ms, int max_ticks);

}  // namespace view
