// The caller's hook into every request of the RPC client: a request id to
// send as "X-Reqid", and the service's "X-Log" lines of each reply.
// Implementations must accept concurrent calls.
#pragma once

#include <string>
#include <vector>

namespace rpc::v1 {

class Logger {
 public:
  virtual ~Logger() = default;
  virtual std::string ReqId() = 0;
  virtual void Xput(const std::vector<std::string>& logs) = 0;
};

}  // namespace rpc::v1
