// The twin reader and the support pages, on any text.
// - The reader's JSON agrees with nlohmann's: text nlohmann refuses is "not
//   JSON"; text it accepts is JSON to the reader too (unless nested deeper
//   than the reader's limit, or cut at a NUL byte, where nlohmann stops).
// - The reader never fails on a document that is a report: whatever members
//   it has, of whatever types, it gives a twin.
// - Both pages of any twin hold exactly one script element and one style
//   element, and no tag the page did not write: every text from the twin was
//   escaped.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "report/twin_reader.h"
#include "view/folder_page.h"
#include "view/report_page.h"

namespace {

size_t CountFolded(std::string_view hay, std::string_view needle) {
  size_t n = 0;
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && (hay[i + k] | 0x20) == needle[k]) ++k;
    n += k == needle.size() ? 1 : 0;
  }
  return n;
}

void CheckPage(const std::string& page) {
  FUZZ_CHECK(CountFolded(page, "<script") == 1);
  FUZZ_CHECK(CountFolded(page, "</script") == 1);
  FUZZ_CHECK(CountFolded(page, "<style") == 1);
  FUZZ_CHECK(CountFolded(page, "</style") == 1);
  FUZZ_CHECK(CountFolded(page, "<img") == 0);
  FUZZ_CHECK(CountFolded(page, "<iframe") == 0);
  FUZZ_CHECK(page.size() >= 8 && page.compare(page.size() - 8, 8, "</html>\n") == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  base::Result<report::Twin> twin = report::ReadTwin(in);
  const bool not_json = !twin.ok() && twin.error().message().rfind("not JSON", 0) == 0;
  if (!nlohmann::json::accept(in)) {
    // A figure beyond a double's range is JSON all the same; nlohmann
    // refuses it (out_of_range), the reader reads it as an absent figure.
    bool overflow = false;
    try {
      (void)nlohmann::json::parse(in);
    } catch (const nlohmann::json::out_of_range&) {
      overflow = true;
    } catch (const nlohmann::json::exception&) {
    }
    FUZZ_CHECK(not_json || overflow);
  } else {
    size_t opens = 0;
    for (const char ch : in) opens += ch == '[' || ch == '{' ? 1 : 0;
    // nlohmann reads a NUL byte as the end of the text; JSON does not.
    if (opens < 256 && in.find('\0') == std::string_view::npos) {
      FUZZ_CHECK(!not_json);
      const nlohmann::json j = nlohmann::json::parse(in);
      const bool report = j.is_object() && j.contains("schema") && j["schema"] == "korvanix-report/1";
      FUZZ_CHECK(twin.ok() == report);
    }
  }
  if (!twin.ok()) {
    FUZZ_CHECK(!twin.error().message().empty());
    return 0;
  }
  CheckPage(view::ReportPage(*twin));
  const std::string name(in.substr(0, 64));
  CheckPage(view::FolderPage({view::Summarize(*twin, name, name), view::BrokenRow(name, name)}, name));
  return 0;
}
