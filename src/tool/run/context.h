// The run context of the process: built once by main() and handed down.
//
// It gathers what a run works with: the settings and the record (through the
// probes' part), the seams the probes reach the world by, and what finishing
// takes beside the record (the location service and the mail client).
#pragma once

#include "iptaobao/iptaobao.h"
#include "probes/run_context.h"
#include "report/finish.h"

namespace run {

struct Context {
  probes::RunContext probes;
  report::FinishSeams finish;
};

// The real seams around `settings` and `recorder`: the locations from
// `locator`, the mail through libcurl. Every argument must outlive the
// context.
Context LiveContext(const settings::Settings& settings, record::Recorder& recorder, const iptaobao::Locator& locator);

// The location service's answer in both forms the report needs: the parts
// the rules compare and the text annotation shows.
report::PlaceBook::Ask AskLocator(const iptaobao::Locator& locator);

}  // namespace run
