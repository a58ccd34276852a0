#include "base/latch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace base {
namespace {

// Rounds of "queue four count-downs to a small pool, wait for them": the
// pattern of the resumable upload. A missed wake-up hangs the test.
TEST(Latch, ManyRoundsOfPoolCountDownsNeverHang) {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> tasks;
  bool stop = false;
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i)
    workers.emplace_back([&] {
      for (;;) {
        std::function<void()> task;
        {
          std::unique_lock<std::mutex> lock(mu);
          cv.wait(lock, [&] { return stop || !tasks.empty(); });
          if (tasks.empty()) return;
          task = std::move(tasks.front());
          tasks.pop_front();
        }
        task();
      }
    });
  std::atomic<int> done{0};
  for (int round = 0; round < 2000; ++round) {
    auto latch = std::make_shared<Latch>(4);
    for (int i = 0; i < 4; ++i) {
      {
        std::lock_guard<std::mutex> lock(mu);
        tasks.push_back([latch, &done] {
          done.fetch_add(1);
          latch->count_down();
        });
      }
      cv.notify_one();
    }
    latch->wait();
    ASSERT_EQ(done.load(), 4 * (round + 1));
  }
  {
    std::lock_guard<std::mutex> lock(mu);
    stop = true;
  }
  cv.notify_all();
  for (auto& t : workers) t.join();
}

TEST(Latch, OpensAtZeroAndExtraCountDownsAreHarmless) {
  Latch zero(0);
  EXPECT_TRUE(zero.try_wait());
  zero.wait();

  Latch two(2);
  EXPECT_FALSE(two.try_wait());
  two.count_down();
  EXPECT_FALSE(two.try_wait());
  two.count_down();
  EXPECT_TRUE(two.try_wait());
  // A count-down past zero keeps it open rather than closing it again.
  two.count_down();
  EXPECT_TRUE(two.try_wait());
  two.wait();
}

}  // namespace
}  // namespace base
