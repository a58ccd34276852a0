/*
 * Implements both rpc logger interfaces over a report buffer: request ids come from makeId,
 * service log lines are dropped, and each request or response block goes in with one Append, so it
 * stays whole.
 */
#include "report/request_logger.h"

#include "net/url.h"

namespace report {
namespace {

std::string Join(const std::vector<std::string>& v, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out.append(sep);
    out.append(v[i]);
  }
  return out;
}

}  // namespace

std::string Logger::ReqId() { return makeId(); }

void Logger::Xput(const std::vector<std::string>&) {}

void Logger::ReqInfoPut(const net::Request& req) {
  std::string host = req.host;
  // Without an explicit host, the URL's host and port are used; an unparsable URL leaves the Host
  // line empty.
  if (host.empty()) {
    auto u = net::ParseUrl(req.url);
    if (u.ok()) host = u->HostPort();
  }
  std::string s = "\n\n[ Request Info ]\n" + req.method + " " + req.url + " HTTP/1.1";
  s += "\n> Host: " + host;
  // Repeated values of one header are joined with "; ".
  for (const auto& [name, values] : req.header.entries()) s += "\n> " + name + ": " + Join(values, "; ");
  buf_.Append(s);
}

void Logger::RespInfoPut(const net::Response& resp) {
  std::string s = "\n\n[ Response Info ]\n> Status Code: " + resp.status;
  for (const auto& [name, values] : resp.header.entries()) s += "\n> " + name + ": " + Join(values, "; ");
  buf_.Append(s);
}

Logger* NewLogger(Buffer& b) { return new Logger(b); }

Logger& l() {
  static Logger* logger = NewLogger(buf());
  return *logger;
}

}  // namespace report
