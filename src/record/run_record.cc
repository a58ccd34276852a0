/*
 * A function-local static makes the single Recorder, with initialization that is thread-safe.
 */
#include "record/run_record.h"

namespace record {

Recorder& rec() {
  static Recorder* r = new record::Recorder();
  return *r;
}

}  // namespace record
