// The download probe: network commands towards the URL's host, the origin
// host and a public host, then the general download (measuring latency under
// load) and, for bodies of 512000 bytes or more, a two-byte range download;
// or, when the general download got no response and a proxy is set in the
// environment, the same download through the proxy.
#pragma once

#include <optional>
#include <string>

#include "download/parse_headers.h"
#include "probes/run_context.h"

namespace download {

// Probes `testUrl` (-s). `src` (-src) aims the downloads at the origin host,
// `addr` (-from) at that server address instead (and wins over `src`); the
// URL's own host name stays in the Host header. `outfile` (-o) keeps the
// body; `extra` (-H) adds request headers. Writes the command and download
// sections into the report and progress lines on the console; an unusable
// URL only prints "Invalid url format, Please check again.".
void TestDownload(const probes::RunContext& ctx, const std::string& testUrl, bool src, const std::string& addr,
                  const std::string& outfile, std::optional<HeaderSet> extra);

}  // namespace download
