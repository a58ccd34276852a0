#include "record/recorder.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace record {
namespace {

// Findings added and completed from several threads at once (the resumable
// upload's workers, the watchdog beside the main flow) each stay whole.
TEST(Recorder, ConcurrentAddsAndEditsKeepEveryFindingWhole) {
  Recorder rec;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&rec, t] {
      for (int i = 0; i < 500; ++i) {
        const size_t at = rec.Add(Note{std::string(10, static_cast<char>('a' + t))});
        rec.Edit<Note>(at, [](Note& n) { n.text += n.text; });
      }
    });
  }
  for (auto& th : threads) th.join();
  const Record r = rec.Snapshot();
  ASSERT_EQ(r.entries.size(), 4u * 500);
  for (const Entry& e : r.entries) {
    const std::string& text = std::get<Note>(e).text;
    EXPECT_EQ(text, std::string(20, text[0]));
  }
}

TEST(Recorder, EditOfTheWrongKindOrIndexThrows) {
  Recorder rec;
  const size_t at = rec.Add(Note{"x"});
  EXPECT_THROW(rec.Edit<Command>(at, [](Command&) {}), std::bad_variant_access);
  EXPECT_THROW(rec.Edit<Note>(at + 1, [](Note&) {}), std::out_of_range);
}

}  // namespace
}  // namespace record
