// Puts a process-wide value back when the test's scope ends, however it
// ends: a failed ASSERT returns early, and a restore written as the test's
// last line would then never run, leaving the next test a changed process.
#pragma once

#include <functional>
#include <utility>

namespace testing_support {

// Restores `var` to the value it had when the guard was made.
template <class T>
class ScopedRestore {
 public:
  explicit ScopedRestore(T& var) : var_(var), saved_(var) {}
  ScopedRestore(const ScopedRestore&) = delete;
  ScopedRestore& operator=(const ScopedRestore&) = delete;
  ~ScopedRestore() { var_ = std::move(saved_); }

 private:
  T& var_;
  T saved_;
};

// Runs `undo` when the scope ends; for values set through a function.
class OnScopeExit {
 public:
  explicit OnScopeExit(std::function<void()> undo) : undo_(std::move(undo)) {}
  OnScopeExit(const OnScopeExit&) = delete;
  OnScopeExit& operator=(const OnScopeExit&) = delete;
  ~OnScopeExit() { undo_(); }

 private:
  std::function<void()> undo_;
};

}  // namespace testing_support
