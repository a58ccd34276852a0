/*
 * Lays time spans out on a time axis and picks tick steps for it. LayOut clamps backwards spans,
 * sorts them into a fixed order and widens the axis to the run's bounds. It then scales every
 * offset and length by the width over the axis length, and a bar's row is its sorted position.
 * TickStepMs tries 1, 2 and 5 times rising powers of ten until the number of marks fits.
 */
#include "view/timeline.h"

#include <algorithm>

namespace view {

Timeline LayOut(std::vector<TimeSpan> spans, double width, int64_t run_start_ms, int64_t run_end_ms) {
  Timeline t;
  if (spans.empty()) return t;
  // Clamping before the sort makes a backwards span sort and draw as a point at its start.
  for (TimeSpan& s : spans) s.end_ms = std::max(s.end_ms, s.start_ms);
  std::stable_sort(spans.begin(), spans.end(), [](const TimeSpan& a, const TimeSpan& b) {
    if (a.start_ms != b.start_ms) return a.start_ms < b.start_ms;
    if (a.end_ms != b.end_ms) return a.end_ms < b.end_ms;
    return a.id < b.id;
  });
  // run_start_ms defaults to INT64_MAX, so without it the origin is the earliest start.
  t.origin_ms = std::min(spans.front().start_ms, run_start_ms);
  int64_t last = run_end_ms;
  for (const TimeSpan& s : spans) last = std::max(last, s.end_ms);
  t.length_ms = std::max<int64_t>(1, last - t.origin_ms);
  const double scale = width / static_cast<double>(t.length_ms);
  for (size_t i = 0; i < spans.size(); ++i) {
    const TimeSpan& s = spans[i];
    t.bars.push_back(Bar{s.id, i, static_cast<double>(s.start_ms - t.origin_ms) * scale,
                         static_cast<double>(s.end_ms - s.start_ms) * scale});
  }
  return t;
}

int64_t TickStepMs(int64_t length_ms, int max_ticks) {
  if (max_ticks < 1) max_ticks = 1;
  for (int64_t power = 1;; power *= 10) {
    for (int64_t m : {1, 2, 5}) {
      const int64_t step = m * power;
      // Example: length 12500 with 8 marks at most. A step of 1000 gives 12 marks, too many, while
      // 2000 gives 6, so the step is 2000.
      if (length_ms / step <= max_ticks) return step;
    }
    // Stops before power * 100 could overflow. At this point power * 10 and 5 * power still fit.
    if (power > INT64_MAX / 100) return power;
  }
}

}  // namespace view
