// The address annotation of the report, with a fake location service.
// - A service that knows nothing leaves the text unchanged.
// - A service that knows some addresses is asked once per distinct address
//   it knows, and taking the annotations out again gives back the text.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "report/annotate.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Strip(std::string_view s, std::string_view mark) {
  std::string out;
  for (size_t at = 0;;) {
    size_t hit = s.find(mark, at);
    out.append(s.substr(at, hit == std::string_view::npos ? std::string_view::npos : hit - at));
    if (hit == std::string_view::npos) break;
    at = hit + mark.size();
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const auto deadline = Clock::now() + std::chrono::hours(1);

  auto none = [](std::string_view, Clock::time_point) { return report::Place{}; };
  FUZZ_CHECK(report::Annotate(in, none, deadline) == in);

  // The mark holds no character of either address pattern, so it cannot
  // start or extend a match of the second pass.
  constexpr std::string_view kMark = "[@]";
  if (in.find(kMark) != std::string_view::npos) return 0;
  std::map<std::string, int> known;
  auto some = [&](std::string_view ip, Clock::time_point) {
    // Knows the addresses whose text has an odd byte sum.
    unsigned sum = 0;
    for (unsigned char c : ip) sum += c;
    if (sum % 2 == 0) return report::Place{};
    ++known[std::string(ip)];
    return report::Place{"@"};
  };
  const std::string out = report::Annotate(in, some, deadline);
  for (const auto& [ip, n] : known) FUZZ_CHECK(n == 1);
  FUZZ_CHECK(Strip(out, kMark) == in);
  return 0;
}
