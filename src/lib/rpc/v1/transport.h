// Transports and the process-wide defaults of the first-generation RPC
// client.
#pragma once

#include <chrono>
#include <memory>

#include "net/transport.h"
#include "rpc/v1/rpc_client.h"

namespace rpc::v1 {

// A libcurl transport with proxy from the environment, connect limit
// `dial`, TCP keep-alive probes every 30 s and a response-header limit
// `resp` (zero: none); connections are kept and reused.
std::shared_ptr<net::Transport> NewTransportTimeout(std::chrono::milliseconds dial, std::chrono::milliseconds resp);

// NewTransportTimeout(5 s, 0), made on first use and kept for the process.
const std::shared_ptr<net::Transport>& DefaultTransport();

// A Client on DefaultTransport(), made on first use and kept for the process.
const Client& DefaultClient();

}  // namespace rpc::v1
