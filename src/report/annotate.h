// Location annotation: every IPv4 and IPv6 address in the report text gets
// its location appended in brackets, "1.2.3.4[Region City Isp]".
#pragma once

#include <string>
#include <string_view>

namespace report {

std::string IpLocTaobao(std::string_view str);

}  // namespace report
