#include "diagnosis/ping_parse.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "diagnosis/words.h"

namespace diagnosis {
namespace {

// Numbers after '=' or '<' with the text that follows each (blanks skipped).
struct Figure {
  double value;
  std::string_view after;
};

std::vector<Figure> FiguresAfterSigns(std::string_view line) {
  std::vector<Figure> figures;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '=' && line[i] != '<') continue;
    size_t j = i + 1;
    while (j < line.size() && line[j] == ' ') ++j;
    size_t start = j;
    while (j < line.size() && ((line[j] >= '0' && line[j] <= '9') || line[j] == '.')) ++j;
    auto value = ParseNumber(line.substr(start, j - start));
    if (!value) continue;
    size_t k = j;
    while (k < line.size() && line[k] == ' ') ++k;
    // Windows writes times under a millisecond as "<1ms".
    figures.push_back({line[i] == '<' ? 0.0 : *value, line.substr(k)});
  }
  return figures;
}

bool StartsWithMs(std::string_view s) { return s.substr(0, 2) == "ms"; }

// The round-trip time of a reply line: the one figure followed by "ms".
std::optional<double> ReplyTime(std::string_view line, bool* several) {
  std::optional<double> time;
  int count = 0;
  for (const Figure& f : FiguresAfterSigns(line)) {
    if (!StartsWithMs(f.after)) continue;
    if (count++ == 0) time = f.value;
  }
  *several = count > 1;
  return time;
}

bool HasTtl(std::string_view line) {
  for (size_t i = 0; i + 4 <= line.size(); ++i) {
    if ((line[i] == 't' || line[i] == 'T') && (line[i + 1] == 't' || line[i + 1] == 'T') &&
        (line[i + 2] == 'l' || line[i + 2] == 'L') && line[i + 3] == '=')
      return true;
  }
  return false;
}

// Linux: "5 packets transmitted, 4 received, 20% packet loss, time 4005ms".
// iputils counts neither ICMP errors nor duplicates as received.
struct LinuxCounts {
  int sent, received;
};
std::optional<LinuxCounts> LinuxSummary(std::string_view line) {
  auto words = Words(line, ",");
  if (words.size() < 5 || words[1] != "packets" || words[2] != "transmitted" || words[4] != "received") {
    return std::nullopt;
  }
  auto sent = ParseCount(words[0]);
  auto received = ParseCount(words[3]);
  if (!sent || !received) return std::nullopt;
  return LinuxCounts{*sent, *received};
}

// Windows: "Packets: Sent = 5, Received = 4, Lost = 1 (20% loss)," in any
// language: the line with at least three "= N" that are no times.
std::optional<int> WindowsSent(std::string_view line) {
  std::vector<double> counts;
  for (const Figure& f : FiguresAfterSigns(line)) {
    if (!StartsWithMs(f.after)) counts.push_back(f.value);
  }
  if (counts.size() < 3 || counts[0] != std::floor(counts[0]) || counts[0] > 999999999) return std::nullopt;
  return static_cast<int>(counts[0]);
}

// Linux: "rtt min/avg/max/mdev = 0.043/0.052/0.066/0.009 ms", used only when
// the replies themselves are not listed.
bool LinuxRttLine(std::string_view line, PingStats* stats) {
  auto words = Words(line);
  if (words.size() < 4 || words[1] != "min/avg/max/mdev" || words[2] != "=") return false;
  std::vector<double> v;
  std::string_view rest = words[3];
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    auto n = ParseNumber(rest.substr(0, slash));
    if (!n) return false;
    v.push_back(*n);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (v.size() < 3 || v[0] > v[1] || v[1] > v[2]) return false;  // not ping's own line
  stats->min_ms = v[0];
  stats->avg_ms = v[1];
  stats->max_ms = v[2];
  return true;
}

}  // namespace

PingStats ParsePing(std::string_view output) {
  PingStats stats;
  std::vector<double> times;
  bool header_seen = false;
  std::string_view rtt_line;
  std::optional<LinuxCounts> linux_counts;
  for (std::string_view line : Lines(output)) {
    if (Words(line).empty()) continue;
    bool several_times = false;
    std::optional<double> time = ReplyTime(line, &several_times);
    std::string_view address = FirstAddress(line);
    bool reply = HasTtl(line) || (time && !several_times && !address.empty());
    if (!header_seen) {
      header_seen = true;
      if (!reply) {
        stats.address = std::string(address);
        continue;
      }
    }
    if (reply) {
      // iputils repeats a duplicated reply with this mark; it was counted once.
      if (line.find("(DUP!)") != std::string_view::npos) continue;
      ++stats.received;
      if (time) times.push_back(*time);
      continue;
    }
    if (auto counts = LinuxSummary(line)) {
      linux_counts = counts;
    } else if (auto w = WindowsSent(line); w && address.empty()) {
      stats.sent = *w;
    } else if (rtt_line.empty() && line.find("min/avg/max") != std::string_view::npos) {
      rtt_line = line;
    }
  }
  if (linux_counts) {
    stats.sent = linux_counts->sent;
    stats.received = linux_counts->received;
  }
  if (stats.sent > 0) {
    int lost = std::max(0, stats.sent - stats.received);
    stats.loss_percent = 100.0 * lost / stats.sent;
  }
  if (!times.empty()) {
    stats.min_ms = *std::min_element(times.begin(), times.end());
    stats.max_ms = *std::max_element(times.begin(), times.end());
    // A running mean: no sum to overflow, whatever the output says.
    double mean = 0;
    for (size_t i = 0; i < times.size(); ++i) mean += (times[i] - mean) / static_cast<double>(i + 1);
    stats.avg_ms = mean;
  } else if (!rtt_line.empty()) {
    LinuxRttLine(rtt_line, &stats);
  }
  return stats;
}

}  // namespace diagnosis
