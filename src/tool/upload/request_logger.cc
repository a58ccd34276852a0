#include "upload/request_logger.h"

#include "base/random_id.h"

namespace upload {

std::string Logger::ReqId() { return base::RandomId(); }

void Logger::Xput(const std::vector<std::string>&) {}

Logger& l() {
  static Logger* logger = new Logger();
  return *logger;
}

}  // namespace upload
