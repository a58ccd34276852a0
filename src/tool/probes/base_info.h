// The Base Info section that opens every report: tested URL, public address,
// DNS resolver, operating system and command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "probes/run_context.h"

namespace probes {

// Writes the section; `argv` is the whole command line, program path first.
// The probes go direct, so a proxy set in the environment (which the user's
// other programs take) is named at the end, "\nProxy: VALUE" with its
// password masked: it explains why a network that only allows the proxy
// fails here.
void baseInfo(const RunContext& ctx, const std::string& testUrl, const std::vector<std::string>& argv);

// The distinct non-empty values of http_proxy, https_proxy and all_proxy
// (lower case, then upper case each), in that order.
std::vector<std::string> ProxySettings();

base::Result<std::string> getLocalAddr(const RunContext& ctx);
base::Result<std::string> getDnsResolver(const RunContext& ctx);

// The resolver address in a resolver-echo page: the first IPv4 address
// anywhere in it, else the first IPv6 address (white space around it
// included), else the error "Cannot found ip in return page".
base::Result<std::string> resolverFromPage(std::string_view page);

}  // namespace probes
