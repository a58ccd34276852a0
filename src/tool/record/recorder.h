// The record being built, behind the one lock that orders every probe's
// writes against report finishing.
//
// Two flows write it: the main flow and the run-time watchdog (or the
// interrupt thread). A finisher takes Lock() and keeps it to the end, so that
// nothing slips in after the report was taken, and renders from
// RecordLocked(). A probe adds a finding when it starts (Add) and completes
// it in place (Edit), so a finding in flight is in the record with what was
// known so far.
#pragma once

#include <cstddef>
#include <mutex>
#include <utility>
#include <variant>

#include "record/record.h"

namespace record {

class Recorder {
 public:
  // Adds a finding at the end and returns its index for Edit.
  size_t Add(Entry e) {
    std::lock_guard<std::mutex> lock(mu_);
    record_.entries.push_back(std::move(e));
    return record_.entries.size() - 1;
  }

  // Runs `f` on the finding of type T at `index` under the lock.
  template <class T, class F>
  void Edit(size_t index, F&& f) {
    std::lock_guard<std::mutex> lock(mu_);
    std::forward<F>(f)(std::get<T>(record_.entries.at(index)));
  }

  // Runs `f` on the whole record under the lock.
  template <class F>
  void Update(F&& f) {
    std::lock_guard<std::mutex> lock(mu_);
    std::forward<F>(f)(record_);
  }

  // A copy of the record as it stands.
  Record Snapshot() const {
    std::lock_guard<std::mutex> lock(mu_);
    return record_;
  }

  // Held for the whole of report finishing.
  std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(mu_); }
  // The record, for the holder of Lock().
  Record& RecordLocked() { return record_; }

 private:
  mutable std::mutex mu_;
  Record record_;  // guarded by mu_
};

}  // namespace record
