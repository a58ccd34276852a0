// The request logger of the storage calls: gives every request a fresh
// request id and discards the service's log lines. It can also write a
// request or response block into its buffer.
#pragma once

#include <string>
#include <vector>

#include "net/request.h"
#include "net/transport.h"
#include "report/buffer.h"
#include "rpc/v1/logger.h"
#include "rpc/v2/logger.h"

namespace report {

class Logger final : public rpc::v1::Logger, public rpc::v2::Logger {
 public:
  explicit Logger(Buffer& b) : buf_(b) {}

  std::string ReqId() override;                               // makeId()
  void Xput(const std::vector<std::string>& logs) override;   // discards

  // "\n\n[ Request Info ]", the request line, "> Host: " and the headers.
  void ReqInfoPut(const net::Request& req);
  // "\n\n[ Response Info ]", "> Status Code: " and the headers.
  void RespInfoPut(const net::Response& resp);

 private:
  Buffer& buf_;
};

Logger* NewLogger(Buffer& b);

// The process-wide request logger over buf().
Logger& l();

}  // namespace report
