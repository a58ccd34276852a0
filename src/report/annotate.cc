#include "report/annotate.h"
namespace report {
std::string IpLocTaobao(std::string_view str) { return std::string(str); }
}  // namespace report
