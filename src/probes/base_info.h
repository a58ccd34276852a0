// The Base Info section that opens every report: tested URL, public address,
// DNS resolver, operating system and command line.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace probes {

// Writes the section; `argv` is the whole command line, program path first.
void baseInfo(const std::string& testUrl, const std::vector<std::string>& argv);

base::Result<std::string> getLocalAddr();
base::Result<std::string> getDnsResolver();

}  // namespace probes
