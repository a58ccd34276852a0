/*
 * Hands out request ids from the injected maker and drops every log line the service sends.
 */
#include "upload/request_logger.h"

#include "base/random_id.h"

namespace upload {

std::string Logger::ReqId() { return new_id_(); }

void Logger::Xput(const std::vector<std::string>&) {}

Logger& l() {
  static Logger* logger = new Logger([] { return base::RandomId(); });
  return *logger;
}

}  // namespace upload
