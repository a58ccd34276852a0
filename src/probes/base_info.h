// The Base Info section that opens every report: tested URL, public address,
// DNS resolver, operating system and command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace probes {

// Writes the section; `argv` is the whole command line, program path first.
void baseInfo(const std::string& testUrl, const std::vector<std::string>& argv);

base::Result<std::string> getLocalAddr();
base::Result<std::string> getDnsResolver();

// The resolver address in a resolver-echo page: the first IPv4 address
// anywhere in it, else the first IPv6 address (white space around it
// included), else the error "Cannot found ip in return page".
base::Result<std::string> resolverFromPage(std::string_view page);

}  // namespace probes
