/*
 * Builds the process's live run context and adapts the locator's answers to the form PlaceBook
 * takes.
 */
#include "run/context.h"

#include "report/smtp.h"

namespace run {

report::PlaceBook::Ask AskLocator(const iptaobao::Locator& locator) {
  // The locator is captured by reference and must outlive the returned Ask.
  return [&locator](std::string_view ip, std::chrono::steady_clock::time_point deadline) {
    iptaobao::Located got = locator.Lookup(ip, deadline);
    // A failed lookup gives empty parts and text, which PlaceBook treats as not found, but it
    // still passes on the reply's date.
    if (!got.info.ok()) return report::PlaceBook::Answer{{}, {}, std::move(got.date)};
    const iptaobao::IpInfo& info = *got.info;
    return report::PlaceBook::Answer{
        {info.Isp, info.Country, info.Region, info.City}, iptaobao::LocationText(info), std::move(got.date)};
  };
}

Context LiveContext(const settings::Settings& settings, record::Recorder& recorder, const iptaobao::Locator& locator) {
  return Context{probes::LiveRunContext(settings, recorder),
                 report::FinishSeams{settings, AskLocator(locator), report::CurlSmtp()}};
}

}  // namespace run
