#include "api/io/upload_event.h"

#include "rpc/v1/rpc_client.h"

namespace api::io {

int64_t ReplyStatus(const base::Error& err) {
  const auto* info = err.As<rpc::v1::ErrorInfo>();
  // An error without rpc ErrorInfo, such as a refused connection or no failure at all, gives 0.
  return info != nullptr ? info->Code : 0;
}

void NotifyReply(const UploadEventNotify& notify, const base::Error& err) {
  if (!notify) return;
  const int64_t code = ReplyStatus(err);
  // Only statuses 500 to 599 raise an event; a 701 or 404 raises none.
  if (code >= 500 && code <= 599) notify(UploadEvent::kServerError);
}

}  // namespace api::io
