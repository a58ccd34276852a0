// A single-use count-down latch on a mutex and a condition variable.
//
// std::latch (and std::counting_semaphore, std::atomic::wait) must not be
// used: on platforms without futexes, Windows among them, the GCC 12
// library waits through a shared pool that can miss a wake-up, and the
// waiter then sleeps forever.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace base {

class Latch {
 public:
  explicit Latch(std::ptrdiff_t count) : count_(count) {}
  Latch(const Latch&) = delete;
  Latch& operator=(const Latch&) = delete;

  void count_down() {
    std::lock_guard<std::mutex> lock(mu_);
    if (count_ > 0 && --count_ == 0) zero_.notify_all();
  }
  // True once the count has reached zero; never blocks.
  bool try_wait() {
    std::lock_guard<std::mutex> lock(mu_);
    return count_ == 0;
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mu_);
    zero_.wait(lock, [this] { return count_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable zero_;
  std::ptrdiff_t count_;  // guarded by mu_
};

}  // namespace base
