// Report annotation speed: a report of --mib MiB (several sizes) made of
// ping, traceroute and name-lookup lines over a fixed set of --distinct
// addresses, annotated through the location service at --host (the lab's
// stand-in; bench/annotate_bench.py starts one and runs this).
//
// For each size it prints the median over --rounds of: the whole
// annotation, the time spent waiting on lookups, the rest (the two pattern
// passes and the rebuilding of the text) per MiB, and the lookups made. The
// rest per MiB must stay flat as the report grows, and the lookups must
// equal the distinct addresses whatever the size.
//
//   build/bench/annotate_bench --host 127.0.0.1:PORT [--mib 1,10] [--distinct 50] [--rounds 5]
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "iptaobao/iptaobao.h"
#include "report/annotate.h"

namespace {

using Clock = std::chrono::steady_clock;

// Lines as the diagnostic commands print them; address i of `distinct`
// stands where the line has its address.
std::string MakeReport(size_t size, int distinct) {
  std::string s;
  s.reserve(size + 256);
  const int v6 = std::max(1, distinct / 5);
  const int v4 = distinct - v6;
  for (unsigned n = 0; s.size() < size; ++n) {
    const int i = static_cast<int>(n % static_cast<unsigned>(distinct));
    if (i < v4) {
      const std::string ip = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
      if (n % 3 == 0) {
        s += "\n64 bytes from " + ip + ": icmp_seq=" + std::to_string(n % 5 + 1) + " ttl=53 time=12.1 ms";
      } else if (n % 3 == 1) {
        s += "\n " + std::to_string(n % 20 + 1) + "  " + ip + "  1.201 ms  1.187 ms  1.190 ms  1.176 ms";
      } else {
        s += "\nPING " + ip + " (" + ip + ") 56(84) bytes of data.";
      }
    } else {
      // The IPv6 pattern takes the white space around an address into its
      // match: the same context keeps one text per address.
      s += "\nAddress: 2001:db8::" + std::to_string(i - v4 + 1) + "\n;; Query time: 0 msec";
    }
  }
  return s;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string host;
  std::string sizes = "1,10";
  int distinct = 50;
  int rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--host") == 0) host = argv[i + 1];
    if (std::strcmp(argv[i], "--mib") == 0) sizes = argv[i + 1];
    if (std::strcmp(argv[i], "--distinct") == 0) distinct = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
  }
  if (host.empty() || distinct < 2 || rounds < 1) {
    std::fprintf(stderr, "usage: annotate_bench --host HOST:PORT [--mib 1,10] [--distinct 50] [--rounds 5]\n");
    return 2;
  }
  curl_global_init(CURL_GLOBAL_ALL);
  const iptaobao::Locator locator = iptaobao::ServiceLocator(host);

  std::printf("%8s %10s %10s %12s %14s %8s %9s\n", "report", "total ms", "lookup ms", "rest ms", "rest ms/MiB",
              "lookups", "distinct");
  for (size_t at = 0; at < sizes.size();) {
    size_t comma = sizes.find(',', at);
    const double mib = std::strtod(sizes.substr(at, comma - at).c_str(), nullptr);
    at = comma == std::string::npos ? sizes.size() : comma + 1;
    const std::string text = MakeReport(static_cast<size_t>(mib * (1 << 20)), distinct);

    std::vector<double> total, waiting, rest;
    size_t lookups = 0, asked = 0;
    for (int r = 0; r < rounds; ++r) {
      std::set<std::string> keys;
      Clock::duration in_lookups{};
      lookups = 0;
      auto lookup = [&](std::string_view ip, Clock::time_point deadline) {
        const auto t0 = Clock::now();
        report::Place loc{locator.IpLoc(ip, deadline).info};
        in_lookups += Clock::now() - t0;
        ++lookups;
        keys.emplace(ip);
        return loc;
      };
      const auto t0 = Clock::now();
      const std::string out = report::Annotate(text, lookup, Clock::now() + std::chrono::minutes(10));
      const auto dt = Clock::now() - t0;
      asked = keys.size();
      auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
      total.push_back(ms(dt));
      waiting.push_back(ms(in_lookups));
      rest.push_back(ms(dt - in_lookups));
      if (out.size() <= text.size()) {
        std::fprintf(stderr, "nothing was annotated: is the location service at %s?\n", host.c_str());
        return 1;
      }
    }
    const double rest_ms = Median(rest);
    std::printf("%5.0f MiB %10.1f %10.1f %12.1f %14.2f %8zu %9zu\n", mib, Median(total), Median(waiting), rest_ms,
                rest_ms / mib, lookups, asked);
  }
  return 0;
}
