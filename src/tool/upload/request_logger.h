// The request logger of the storage calls: gives every request a fresh
// request id and discards the service's log lines (the upload's finding
// records what the report needs).
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "rpc/v1/logger.h"
#include "rpc/v2/logger.h"

namespace upload {

class Logger final : public rpc::v1::Logger, public rpc::v2::Logger {
 public:
  using NewId = std::function<std::string()>;

  // `new_id` makes each request id; it is called from the resumable
  // upload's workers at once, so it must accept concurrent calls.
  explicit Logger(NewId new_id) : new_id_(std::move(new_id)) {}

  std::string ReqId() override;                              // new_id()
  void Xput(const std::vector<std::string>& logs) override;  // discards

 private:
  const NewId new_id_;
};

// The process-wide request logger, on base::RandomId. A run's uploads use
// one on the run context's identifier maker instead.
Logger& l();

}  // namespace upload
