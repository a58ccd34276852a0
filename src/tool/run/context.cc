#include "run/context.h"

#include "report/smtp.h"

namespace run {

report::PlaceBook::Ask AskLocator(const iptaobao::Locator& locator) {
  return [&locator](std::string_view ip, std::chrono::steady_clock::time_point deadline) {
    base::Result<iptaobao::IpInfo> info = locator.Loc(ip, deadline);
    if (!info.ok()) return report::PlaceBook::Answer{};
    return report::PlaceBook::Answer{{info->Isp, info->Country, info->Region, info->City},
                                     iptaobao::LocationText(*info)};
  };
}

Context LiveContext(const settings::Settings& settings, record::Recorder& recorder, const iptaobao::Locator& locator) {
  return Context{probes::LiveRunContext(settings, recorder),
                 report::FinishSeams{settings, AskLocator(locator), report::CurlSmtp()}};
}

}  // namespace run
