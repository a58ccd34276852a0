/*
 * Holds one global progress record under a mutex: the constructor resets it, Update overwrites the
 * byte counts, the destructor marks it inactive, and IncompleteBodyLines copies it under the lock
 * and formats the copy after releasing it.
 */
#include "report/incomplete_body.h"

#include <algorithm>
#include <mutex>

namespace report {
namespace {

using Clock = std::chrono::steady_clock;

struct Record {
  bool active = false;
  Clock::time_point start;
  int64_t body = 0;
  int64_t wire = 0;
};

std::mutex g_mu;
Record g_record;  // guarded by g_mu

}  // namespace

BodyInFlight::BodyInFlight(Clock::time_point start) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_record = Record{true, start, 0, 0};
}

BodyInFlight::~BodyInFlight() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_record.active = false;
}

void BodyInFlight::Update(int64_t body_bytes, int64_t wire_bytes) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_record.body = body_bytes;
  g_record.wire = wire_bytes;
}

std::string IncompleteBodyLines(Clock::time_point now) {
  Record r;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    r = g_record;
  }
  if (!r.active) return {};
  // Elapsed microseconds, clamped at 0 should now precede the start.
  const int64_t us = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::microseconds>(now - r.start).count());
  // A transport that does not count the wire leaves it at 0.
  const int64_t wire = r.wire > 0 ? r.wire : r.body;
  std::string out = "\n> Incomplete body: " + std::to_string(r.body) + " bytes in " + std::to_string(us / 1000) + " ms";
  // E.g. 2,097,152 wire bytes over 2,000,000 us give 2097152 * 1000000 / 2000000 / 1024 = 1024
  // KB/s; zero elapsed time gives 0.
  out += "\n> Average Speed: " + std::to_string(us > 0 ? wire * 1000000 / us / 1024 : 0) + " KB/s";
  if (wire != r.body) out += "\n> Bytes on the wire: " + std::to_string(wire) + " bytes";
  return out;
}

}  // namespace report
