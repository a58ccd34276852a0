/*
 * Tests the report page and the folder index against golden twins read from the source tree.
 * Golden reads a twin or fails the test, while Lower and Count let checks find tag names in any
 * case and count how often they occur. Poison rewrites every string of a twin's JSON to a hostile
 * payload before it is read back, so escaping can be checked on both page kinds. Other tests pin
 * the script's content-security hash, the order of the sections, how the verdict nests, the phase
 * arithmetic and the index's grouping by provider and region.
 */
#include "view/report_page.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/encoding.h"
#include "testing/source_files.h"
#include "view/folder_page.h"
#include "view/page.h"

namespace view {
namespace {

using Json = nlohmann::json;

// Reads a golden twin from the source tree. If the read fails, the test is marked failed but goes
// on with an empty twin, so later checks report their own mismatches instead of crashing.
report::Twin Golden(const char* path) {
  base::Result<report::Twin> t = report::ReadTwin(testing_support::ReadSourceFile(path));
  EXPECT_TRUE(t.ok()) << path;
  return t.ok() ? std::move(t).value() : report::Twin{};
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

size_t Count(std::string_view hay, std::string_view needle) {
  size_t n = 0;
  // Each search starts one past the previous hit, so overlapping matches count: Count("aaa", "aa")
  // is 2.
  for (size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// Every text of `j` (keys excepted, the schema kept) replaced by `payload`.
void Poison(Json& j, const std::string& payload) {
  if (j.is_string()) {
    j = payload;
  } else if (j.is_structured()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      // is_object is tested first because key() is only valid on an object's iterator. Keeping
      // "schema" lets ReadTwin still accept the poisoned document.
      if (j.is_object() && it.key() == "schema") continue;
      Poison(*it, payload);
    }
  }
}

// The page's one inline script must be allowed by the SHA-256 hash that its
// Content-Security-Policy names, and that hash must equal PageScriptHash.
TEST(ReportPage, TheScriptRunsByTheHashThePolicyNames) {
  const std::string page = ReportPage(Golden("src/tool/run/testdata/golden_run.json"));
  const size_t open = page.find("<script>");
  const size_t close = page.find("</script>");
  ASSERT_NE(open, std::string::npos);
  ASSERT_NE(close, std::string::npos);
  // 8 is the length of "<script>", so the substring is exactly the script body that the browser
  // hashes.
  const std::string script = page.substr(open + 8, close - open - 8);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // EVP_Digest returns 1 on success and sets len to the digest's size, 32 bytes for SHA-256.
  ASSERT_EQ(EVP_Digest(script.data(), script.size(), digest, &len, EVP_sha256(), nullptr), 1);
  const std::string want = "sha256-" + base::Base64Std(std::string_view(reinterpret_cast<char*>(digest), len));
  // The policy as the browser reads it (the attribute's entities decoded).
  const std::string csp =
      "default-src &#39;none&#39;; style-src &#39;unsafe-inline&#39;; img-src data:; "
      "script-src &#39;" +
      want + "&#39;";
  std::string escaped_want;
  // In the written attribute '=' is an entity too, so the base64 padding of the hash is expected
  // as &#61;.
  for (char c : csp) escaped_want += c == '=' ? std::string("&#61;") : std::string(1, c);
  EXPECT_NE(page.find("http-equiv=\"Content-Security-Policy\" content=\"" + escaped_want + "\""), std::string::npos)
      << page.substr(0, 600);
  EXPECT_EQ(PageScriptHash(), want);
  // Exactly one "<script" in the whole page means there is no script element besides the hashed
  // one.
  EXPECT_EQ(Count(page, "<script"), 1u);
}

TEST(ReportPage, HoldsEverySectionInOrder) {
  const std::string page = ReportPage(Golden("src/tool/report/testdata/golden_report.json"));
  size_t at = 0;
  for (const char* id : {"id=\"verdict\"", "id=\"timeline\"", "id=\"fetches\"", "id=\"pings\"", "id=\"lookups\"",
                         "id=\"uploads\"", "id=\"locations\"", "id=\"records\""}) {
    // Each id is searched from where the previous one was found, so a section out of order fails
    // here.
    const size_t next = page.find(id, at);
    ASSERT_NE(next, std::string::npos) << id;
    at = next;
  }
  // The verdict's codes in its order, each finding's record once.
  EXPECT_LT(page.find("data-code=\"upload_corruption\""), page.find("data-code=\"upload_unstable\""));
  // The golden report yields six finding records and six timeline bars.
  EXPECT_EQ(Count(page, "<details class=\"finding\""), 6u);
  EXPECT_EQ(Count(page, "<g class=\"bar\""), 6u);
  // Upload counters and the phases of the fetch.
  EXPECT_NE(page.find("CRC-32 mismatches"), std::string::npos);
  EXPECT_NE(page.find("waiting for the first byte"), std::string::npos);
}

TEST(ReportPage, RouteHopsShowTheirPlace) {
  report::Twin t = Golden("src/tool/run/testdata/golden_run.json");
  // A location for one hop's address lets the route table show a place. The four empty fields stay
  // unset.
  t.locations.push_back({"198.51.100.1", "Hop Town ExampleNet", {}, {}, {}, {}});
  const std::string page = ReportPage(t);
  const size_t route = page.find("id=\"routes\"");
  ASSERT_NE(route, std::string::npos);
  // Counting only after the routes section keeps rows elsewhere out. The golden run's route has
  // five hops.
  EXPECT_EQ(Count(page.substr(route), "<tr class=\"hop\""), 5u);
  EXPECT_NE(page.find("Hop Town ExampleNet", route), std::string::npos);
}

TEST(ReportPage, AHostileTwinRendersInert) {
  // The payload mixes a script, an attribute break-out, closing tags, an event handler and a
  // javascript: link. Each part must end up as inert text.
  const std::string payload =
      "<script>alert(1)</script>\"'><img src=x onerror=alert(2)></style></title><svg onload=alert(3)>"
      "<a href=\"javascript:alert(4)\">x</a>";
  for (const char* path : {"src/tool/run/testdata/golden_run.json", "src/tool/report/testdata/golden_report.json"}) {
    Json j = Json::parse(testing_support::ReadSourceFile(path));
    Poison(j, payload);
    base::Result<report::Twin> t = report::ReadTwin(j.dump());
    ASSERT_TRUE(t.ok());
    for (const std::string& page :
         {ReportPage(*t), FolderPage({Summarize(*t, payload, payload), BrokenRow(payload, payload)}, payload)}) {
      const std::string low = Lower(page);
      // Counts run on the lowered page so upper-case variants of a tag are caught too. The one
      // <script and the one </style are the page's own.
      EXPECT_EQ(Count(low, "<script"), 1u) << path;
      EXPECT_EQ(Count(low, "</style"), 1u) << path;
      // Every </title must close a real <title>, so the payload has added none.
      EXPECT_EQ(Count(low, "</title"), Count(low, "<title>")) << path;
      EXPECT_EQ(Count(low, "<img"), 0u) << path;
      EXPECT_EQ(Count(low, "<svg onload"), 0u) << path;
      EXPECT_EQ(Count(low, "href=\"javascript"), 0u) << path;
      // The escaped payload has to be present: the text was kept as text, not dropped.
      EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos) << path;
    }
  }
}

TEST(VerdictParents, ConsequencesSitUnderTheirCause) {
  // Builds an entry from its code and its cause. Its other fields are fixed.
  auto v = [](std::string code, std::string because) {
    // The expected parent of each entry is given by index, and -1 means the entry sits at the top.
    return report::TwinVerdict{std::move(code), "fault", "s", "e", std::move(because)};
  };
  const struct {
    std::vector<report::TwinVerdict> verdict;
    std::vector<int> parents;
  } cases[] = {
      {{v("path_loss", ""), v("connect_slow", "path_loss")}, {-1, 0}},
      {{v("connect_slow", "path_loss"), v("path_loss", "")}, {1, -1}},  // a cause ranked below
      {{v("a", "missing"), v("b", "b")}, {-1, -1}},                     // no such cause; itself
      {{v("a", "b"), v("b", "a"), v("c", "a")}, {-1, 0, 0}},            // a circle opens at its first
      {{v("a", ""), v("b", "a"), v("c", "b")}, {-1, 0, 1}},             // a chain
  };
  for (const auto& c : cases) EXPECT_EQ(VerdictParents(c.verdict), c.parents);
}

TEST(VerdictParents, NestedOnThePage) {
  report::Twin t;
  t.verdict = {{"path_loss", "fault", "Packets are lost.", "20% loss", ""},
               {"connect_slow", "warning", "Connecting is slow.", "900 ms", "path_loss"},
               {"dns_slow", "warning", "Lookups are slow.", "", ""}};
  const std::string page = ReportPage(t);
  const size_t loss = page.find("data-code=\"path_loss\"");
  // The checks below require that the nested list opens after its cause and closes before the next
  // top entry.
  const size_t nested = page.find("<ul class=\"consequences\">");
  const size_t slow = page.find("data-code=\"connect_slow\"");
  const size_t dns = page.find("data-code=\"dns_slow\"");
  ASSERT_NE(nested, std::string::npos);
  EXPECT_LT(loss, nested);
  EXPECT_LT(nested, slow);
  EXPECT_LT(slow, dns);
  // The first </ul> after connect_slow comes before dns_slow, so dns_slow sits outside the nested
  // list.
  EXPECT_LT(page.find("</ul>", slow), dns);
}

TEST(Phases, FromTheTimings) {
  const struct {
    report::TwinTimings t;
    bool https;
    Phases want;
  } cases[] = {
      {{1800, 25300, 74100, 113000, 2873000}, true, {1800, 23500, 48800, 38900, 2760000}},
      {{1000, 3000, 0, 10000, 50000}, false, {1000, 2000, 0, 7000, 40000}},
      {{5000, 1000, 0, 500, 100}, true, {5000, 0, 0, 0, 0}},  // inconsistent: nothing negative
  };
  for (const auto& c : cases) {
    const Phases p = PhasesOf(c.t, c.https);
    EXPECT_EQ(p.lookup_us, c.want.lookup_us);
    EXPECT_EQ(p.connect_us, c.want.connect_us);
    EXPECT_EQ(p.tls_us, c.want.tls_us);
    EXPECT_EQ(p.wait_us, c.want.wait_us);
    EXPECT_EQ(p.transfer_us, c.want.transfer_us);
  }
}

TEST(FolderPage, CountsFirstCodesByProviderAndRegion) {
  auto row = [](std::string provider, std::string region, std::string code) {
    FolderRow r;
    r.id = "x";
    r.page_name = "korvanix.result.x.html";
    r.provider = std::move(provider);
    r.region = std::move(region);
    r.first_code = std::move(code);
    return r;
  };
  // The rows differ only in provider, region and first code. An empty provider and region gather
  // under "(unknown)", and the broken row is listed apart from the four report rows.
  const std::string page =
      FolderPage({row("NetA", "North", "path_loss"), row("NetA", "South", "path_loss"), row("NetB", "North", "none"),
                  row("", "", "path_loss"), BrokenRow("korvanix.result.bad.json", "not JSON")},
                 "reports");
  const size_t by_region = page.find("id=\"by-region\"");
  ASSERT_NE(by_region, std::string::npos);
  const std::string providers = page.substr(0, by_region);
  // NetA has most reports: its row first, with 2 path_loss.
  EXPECT_LT(providers.find("data-group=\"NetA\""), providers.find("data-group=\"NetB\""));
  const size_t neta = providers.find("data-group=\"NetA\"");
  // The first provider's path_loss cell must show the count 2 and carry the colour FolderPage
  // gives that count.
  EXPECT_NE(providers.find("data-code=\"path_loss\" style=\"background:rgba(198,40,40,0.72)\">2</td>", neta),
            std::string::npos);
  EXPECT_NE(providers.find("data-group=\"(unknown)\""), std::string::npos);
  EXPECT_NE(page.find("<tr class=\"report broken\" data-file=\"korvanix.result.bad.json\""), std::string::npos);
  EXPECT_EQ(Count(page, "<tr class=\"report\""), 4u);
  EXPECT_NE(page.find("<a href=\"korvanix.result.x.html\">x</a>"), std::string::npos);
}

TEST(FolderPage, SummarizesARun) {
  // Summarize takes the row's fields from the golden run's twin. started_ms only has to be
  // present.
  const FolderRow r =
      Summarize(Golden("src/tool/run/testdata/golden_run.json"), "korvanix.result.G.json", "korvanix.result.G.html");
  EXPECT_EQ(r.id, "G0ldenRun-Id_001");
  EXPECT_EQ(r.client_address, "198.51.100.23");
  EXPECT_EQ(r.client_place, "Northern Capital ExampleNet");
  EXPECT_EQ(r.provider, "ExampleNet");
  EXPECT_EQ(r.region, "Northern");
  EXPECT_EQ(r.node, "203.0.113.10");
  EXPECT_EQ(r.first_code, "bufferbloat");
  EXPECT_EQ(r.speed_kib_per_s, 203);
  EXPECT_TRUE(r.started_ms);
}

}  // namespace
}  // namespace view
