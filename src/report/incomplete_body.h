// The download whose body is arriving right now, so that a run cut short by
// the time limit or an interrupt still reports how far it got.
//
// The fetch on the main flow records its progress here; the finisher of an
// early end (watchdog or interrupt thread, holding the report buffer's lock)
// reads it. One mutex of this module guards the record; it is never held
// while taking another lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace report {

// Marks one body in flight for its lifetime (at most one at a time: the
// downloads run one after another). `start` is when the request was sent.
class BodyInFlight {
 public:
  explicit BodyInFlight(std::chrono::steady_clock::time_point start);
  ~BodyInFlight();
  BodyInFlight(const BodyInFlight&) = delete;
  BodyInFlight& operator=(const BodyInFlight&) = delete;

  // Body bytes read so far (after inflating) and received on the wire.
  void Update(int64_t body_bytes, int64_t wire_bytes);
};

// "\n> Incomplete body: N bytes in M ms\n> Average Speed: K KB/s", with
// "\n> Bytes on the wire: W bytes" after it when the wire count differs,
// for the body in flight now; "" when none is. The speed counts wire bytes.
std::string IncompleteBodyLines(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

}  // namespace report
