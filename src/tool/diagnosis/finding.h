// One conclusion of the diagnosis: what is wrong (or that nothing is), for
// the customer, with the figures that show it.
#pragma once

#include <string>
#include <string_view>

namespace diagnosis {

// Ordered as findings are ranked: faults before warnings before ok.
enum class Severity { kFault, kWarning, kOk };

// "fault", "warning" or "ok".
std::string_view SeverityName(Severity s);

struct Finding {
  std::string code;  // stable, for support and for machines: "dns_failure"
  Severity severity = Severity::kOk;
  std::string sentence;  // one plain sentence for the customer
  std::string evidence;  // the figures and addresses behind it
  // The code of the finding this one follows from (path_loss for the
  // connect_slow that the loss causes); empty for a finding that stands on
  // its own.
  std::string because;
};

}  // namespace diagnosis
