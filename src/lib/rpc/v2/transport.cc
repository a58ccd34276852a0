/*
 * Builds one never-freed v2 Client, on first use, on a libcurl transport that takes its proxy from
 * the environment.
 */
#include "rpc/v2/transport.h"

#include <chrono>

namespace rpc::v2 {

const Client& DefaultClient() {
  static const Client* c = [] {
    net::TransportOptions o;
    o.connect_timeout = std::chrono::seconds(30);
    o.tcp_keepalive = std::chrono::seconds(30);
    o.proxy_from_environment = true;
    return new Client(net::NewCurlTransport(o));
  }();
  return *c;
}

}  // namespace rpc::v2
