/*
 * Tags each IP address in a text with its location, as "addr[location]". Annotate runs an IPv4
 * pass and then an IPv6 pass over that result, and both passes share one Annotator. They therefore
 * share its cache and deadline. Each lookup that runs or is skipped is also logged into the
 * optional answers list.
 */
#include "report/annotate.h"

#include <unordered_map>

#include "base/strings.h"
#include "iptaobao/iptaobao.h"
#include "probes/addr_patterns.h"

namespace report {
namespace {

using Clock = std::chrono::steady_clock;

class Annotator {
 public:
  Annotator(const LocationLookup& lookup, Clock::time_point deadline, std::vector<record::Location>* answers)
      : lookup_(lookup), deadline_(deadline), answers_(answers) {}

  // One pass of `re` over `in`, built into a new text in one go.
  std::string Pass(const re2::RE2& re, std::string_view in) {
    std::string out;
    // Reserves an eighth extra for the tags that will be added.
    out.reserve(in.size() + in.size() / 8);
    const re2::StringPiece text(in.data(), in.size());
    size_t pos = 0;
    re2::StringPiece m;
    // Each search resumes at pos over the whole text, and the text before each match is copied
    // through.
    while (pos <= in.size() && re.Match(text, pos, in.size(), re2::RE2::UNANCHORED, &m, 1)) {
      const size_t start = static_cast<size_t>(m.data() - in.data());
      const size_t end = start + m.size();
      out.append(in.substr(pos, start - pos));
      if (m.empty()) {
        // Neither pattern matches empty text; step on rather than loop.
        if (start < in.size()) out.push_back(in[start]);
        pos = start + 1;
        continue;
      }
      Replace(in.substr(start, m.size()), out);
      pos = end;
    }
    // The text after the last match.
    if (pos < in.size()) out.append(in.substr(pos));
    return out;
  }

 private:
  void Replace(std::string_view ip, std::string& out) {
    const std::string key(ip);
    // Only non-empty locations are cached. An address that got no location is looked up again at
    // its next occurrence while time remains.
    if (auto it = cache_.find(key); it != cache_.end()) {
      out += it->second;
      return;
    }
    out.append(ip);
    // Past the deadline the address stays plain and is logged with an empty location.
    if (Clock::now() >= deadline_) {
      Answer(ip, "");
      return;
    }
    std::string loc = lookup_(ip, deadline_);
    Answer(ip, loc);
    if (loc.empty()) return;
    std::string replacement = key + "[" + loc + "]";
    out.append("[").append(loc).append("]");
    cache_.emplace(key, std::move(replacement));
  }

  // Keeps the first found answer of each address; a later found one fills
  // an empty answer.
  void Answer(std::string_view ip, const std::string& loc) {
    if (answers_ == nullptr) return;
    // Matched text can carry white space around the address. The log gets it trimmed, while the
    // output keeps the text as matched.
    const std::string address(base::TrimSpace(ip));
    for (record::Location& l : *answers_) {
      if (l.address != address) continue;
      if (l.location.empty()) l.location = loc;
      return;
    }
    answers_->push_back(record::Location{address, loc});
  }

  const LocationLookup& lookup_;
  const Clock::time_point deadline_;
  std::vector<record::Location>* answers_;
  std::unordered_map<std::string, std::string> cache_;
};

}  // namespace

std::string Annotate(std::string_view str, const LocationLookup& lookup, Clock::time_point deadline,
                     std::vector<record::Location>* answers) {
  Annotator a(lookup, deadline, answers);
  std::string v4 = a.Pass(probes::regv4(), str);
  // The IPv6 pass scans the output of the IPv4 pass, tags included.
  return a.Pass(probes::regv6(), v4);
}

std::string IpLocTaobao(std::string_view str, std::vector<record::Location>* answers) {
  // One 60-second deadline from the call covers every lookup in both passes.
  return Annotate(
      str, [](std::string_view ip, Clock::time_point deadline) { return iptaobao::IpLoc(ip, deadline).info; },
      Clock::now() + std::chrono::seconds(60), answers);
}

}  // namespace report
