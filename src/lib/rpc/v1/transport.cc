/*
 * Builds libcurl transports with given connect and response-header limits, and keeps one default
 * transport and one default Client on it for the whole process.
 */
#include "rpc/v1/transport.h"

namespace rpc::v1 {

std::shared_ptr<net::Transport> NewTransportTimeout(std::chrono::milliseconds dial, std::chrono::milliseconds resp) {
  net::TransportOptions o;
  o.connect_timeout = dial;
  o.response_header_timeout = resp;
  o.tcp_keepalive = std::chrono::seconds(30);
  o.proxy_from_environment = true;
  o.reuse_connections = true;
  return net::NewCurlTransport(o);
}

const std::shared_ptr<net::Transport>& DefaultTransport() {
  // Heap-allocated and never destroyed, so the returned reference stays usable during static
  // destruction; C++ runs this initialiser once even when threads race to it.
  static const std::shared_ptr<net::Transport>* t =
      new std::shared_ptr<net::Transport>(NewTransportTimeout(std::chrono::seconds(5), std::chrono::milliseconds(0)));
  return *t;
}

const Client& DefaultClient() {
  static const Client* c = new Client(DefaultTransport());
  return *c;
}

}  // namespace rpc::v1
