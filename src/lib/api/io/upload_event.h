// The troubles an upload meets on its way, told to the caller as they
// happen. The outcome alone hides them: an upload that succeeded after a
// resent chunk and one that went through cleanly return the same result.
#pragma once

#include <cstdint>
#include <functional>

#include "base/error.h"

namespace api::io {

enum class UploadEvent {
  // A request that failed is sent again: the same chunk from the same
  // context, or the same block once more. A block started afresh after a
  // 701 is kRestart701 instead.
  kRetry,
  // A block starts again from its first chunk because the service no longer
  // knows its context (a 701 reply).
  kRestart701,
  // A reply with a 5xx status.
  kServerError,
  // A chunk's reply names a CRC-32 other than that of the bytes sent: the
  // data was altered on the way.
  kCrcMismatch,
};

// Receives the events of one upload; the resumable upload calls it from its
// workers, several at once.
using UploadEventNotify = std::function<void(UploadEvent)>;

// The HTTP status of the reply a call failed with; 0 when the call failed
// without a reply (or did not fail).
int64_t ReplyStatus(const base::Error& err);

// Tells `notify` (when set) of a 5xx reply in `err`.
void NotifyReply(const UploadEventNotify& notify, const base::Error& err);

}  // namespace api::io
