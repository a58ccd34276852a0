// The request logger of the storage calls: gives every request a fresh
// request id and discards the service's log lines (the upload's finding
// records what the report needs).
#pragma once

#include <string>
#include <vector>

#include "rpc/v1/logger.h"
#include "rpc/v2/logger.h"

namespace upload {

class Logger final : public rpc::v1::Logger, public rpc::v2::Logger {
 public:
  std::string ReqId() override;                              // base::RandomId()
  void Xput(const std::vector<std::string>& logs) override;  // discards
};

// The process-wide request logger; it holds no state.
Logger& l();

}  // namespace upload
