#include "view/timeline.h"

#include <gtest/gtest.h>

namespace view {
namespace {

TEST(Timeline, BarsInTimeOrderWithProportionalWidths) {
  // Given out of order, overlapping (side by side), one inside another.
  const Timeline t = LayOut({{0, 5000, 9000}, {1, 1000, 5000}, {2, 1000, 3000}, {3, 2000, 2000}}, 800);
  EXPECT_EQ(t.origin_ms, 1000);
  EXPECT_EQ(t.length_ms, 8000);
  ASSERT_EQ(t.bars.size(), 4u);
  const struct {
    size_t id;
    double x, width;
  } want[] = {{2, 0, 200}, {1, 0, 400}, {3, 100, 0}, {0, 400, 400}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(t.bars[i].row, i);
    EXPECT_EQ(t.bars[i].id, want[i].id) << i;
    EXPECT_DOUBLE_EQ(t.bars[i].x, want[i].x) << i;
    EXPECT_DOUBLE_EQ(t.bars[i].width, want[i].width) << i;
  }
  // Proportional: twice as long, twice as wide; the axis ends at the last end.
  EXPECT_DOUBLE_EQ(t.bars[1].width, 2 * t.bars[0].width);
  EXPECT_DOUBLE_EQ(t.bars[3].x + t.bars[3].width, 800);
}

TEST(Timeline, RunStartAndEndWidenTheAxis) {
  const Timeline t = LayOut({{7, 2000, 3000}}, 100, /*run_start_ms=*/0, /*run_end_ms=*/10000);
  EXPECT_EQ(t.origin_ms, 0);
  EXPECT_EQ(t.length_ms, 10000);
  EXPECT_DOUBLE_EQ(t.bars[0].x, 20);
  EXPECT_DOUBLE_EQ(t.bars[0].width, 10);
}

TEST(Timeline, ZeroLengthRunAndBackwardsSpans) {
  const Timeline t = LayOut({{0, 500, 500}, {1, 500, 400}}, 640);
  EXPECT_EQ(t.length_ms, 1);  // nothing divides by zero
  for (const Bar& b : t.bars) {
    EXPECT_DOUBLE_EQ(b.x, 0);
    EXPECT_DOUBLE_EQ(b.width, 0);  // an end before the start is the start
  }
  EXPECT_TRUE(LayOut({}, 640).bars.empty());
}

TEST(Timeline, TickStepsAreRound) {
  const struct {
    int64_t length;
    int64_t step;
  } cases[] = {{1, 1}, {9, 2}, {8000, 1000}, {12500, 2000}, {45000, 10000}, {300000, 50000}};
  for (const auto& c : cases) EXPECT_EQ(TickStepMs(c.length, 8), c.step) << c.length;
}

}  // namespace
}  // namespace view
