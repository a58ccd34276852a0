// The process-wide default client of the second-generation RPC client.
#pragma once

#include "rpc/v2/rpc_client.h"

namespace rpc::v2 {

// A Client on a libcurl transport with proxy from the environment, connect
// limit 30 s, TCP keep-alive 30 s and no response-header or overall limit.
// Made on first use and kept for the process.
const Client& DefaultClient();

}  // namespace rpc::v2
