#include "report/annotate.h"

#include <unordered_map>
#include <unordered_set>

#include "base/server_text.h"
#include "base/strings.h"
#include "diagnosis/addr_patterns.h"

namespace report {
namespace {

using Clock = std::chrono::steady_clock;

class Annotator {
 public:
  Annotator(const LocationLookup& lookup, Clock::time_point deadline, std::vector<record::Location>* answers)
      : lookup_(lookup), deadline_(deadline), answers_(answers) {}

  // One pass of `re` over `in`, built into a new text in one go. With
  // `after_bracket`, an address written in brackets ("[::1]:8080") gets its
  // location after the closing bracket, so the brackets still hold an
  // address.
  std::string Pass(const re2::RE2& re, std::string_view in, bool after_bracket) {
    std::string out;
    out.reserve(in.size() + in.size() / 8);
    const re2::StringPiece text(in.data(), in.size());
    size_t pos = 0;
    re2::StringPiece m;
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
      const std::string_view ip = in.substr(start, m.size());
      const Place* loc = Location(ip);
      Answer(ip, loc);
      out.append(ip);
      pos = end;
      if (after_bracket && start > 0 && in[start - 1] == '[' && end < in.size() && in[end] == ']') {
        out.push_back(']');
        ++pos;
      }
      if (loc != nullptr) out.append("[").append(loc->text).append("]");
    }
    if (pos < in.size()) out.append(in.substr(pos));
    return out;
  }

 private:
  // The location of `ip` as the report shows it, or null for none.
  const Place* Location(std::string_view ip) {
    const std::string key(ip);
    if (auto it = cache_.find(key); it != cache_.end()) return &it->second;
    if (Clock::now() >= deadline_) return nullptr;
    // A bounded number of distinct addresses is looked up; a failed one may
    // be asked again, as it does not count twice.
    if (!asked_.contains(key)) {
      if (asked_.size() >= kMaxAddresses) return nullptr;
      asked_.insert(key);
    }
    Place loc = lookup_(ip, deadline_);
    if (loc.text.empty()) return nullptr;
    // The service's text is cut to a few whole characters and made safe: it
    // is pasted at every occurrence of its address. Its parts go to the
    // answers, which are shown too.
    for (std::string* s : {&loc.text, &loc.country, &loc.region, &loc.city, &loc.isp}) *s = Safe(*s);
    return &cache_.emplace(key, std::move(loc)).first->second;
  }

  static std::string Safe(std::string_view s) {
    return base::SanitizeServerText(base::TruncateUtf8(s, kMaxLocationChars));
  }

  // Keeps each address once, with the first location shown for it.
  void Answer(std::string_view ip, const Place* loc) {
    if (answers_ == nullptr) return;
    const std::string address(base::TrimSpace(ip));
    for (record::Location& l : *answers_) {
      if (l.address != address) continue;
      if (l.location.empty() && loc != nullptr) l = Shown(address, *loc);
      return;
    }
    answers_->push_back(loc != nullptr ? Shown(address, *loc) : record::Location{address});
  }

  static record::Location Shown(const std::string& address, const Place& p) {
    return record::Location{address, p.text, p.country, p.region, p.city, p.isp};
  }

  const LocationLookup& lookup_;
  const Clock::time_point deadline_;
  std::vector<record::Location>* answers_;
  std::unordered_map<std::string, Place> cache_;  // address => shown location
  std::unordered_set<std::string> asked_;
};

}  // namespace

std::string Annotate(std::string_view str, const LocationLookup& lookup, Clock::time_point deadline,
                     std::vector<record::Location>* answers) {
  Annotator a(lookup, deadline, answers);
  std::string v4 = a.Pass(diagnosis::regv4(), str, false);
  return a.Pass(diagnosis::regv6(), v4, true);
}

}  // namespace report
