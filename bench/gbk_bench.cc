// GBK decoding speed of the diagnostic commands' output: decodes --mib MiB
// (100 by default) of three kinds of console text, several rounds, and
// prints the median MB/s (of input bytes) of each:
//   ping (GBK)   a Chinese Windows ping: ASCII with runs of GBK pairs
//   ASCII        English output, no byte above 0x7F
//   all pairs    nothing but GBK pairs (the slowest case)
//
//   build/bench/gbk_bench [--mib 100] [--rounds 5]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/charset.h"

namespace {

// "正在 Ping ... 具有 32 字节的数据:", a reply line and "请求超时。" in GBK.
constexpr std::string_view kPing =
    "\r\n\xd5\xfd\xd4\xda Ping www.a.shifen.com [110.242.68.66] \xbe\xdf\xd3\xd0 32 "
    "\xd7\xd6\xbd\xda\xb5\xc4\xca\xfd\xbe\xdd:\r\n\xc0\xb4\xd7\xd4 110.242.68.66 \xb5\xc4\xbb\xd8\xb8\xb4: "
    "\xd7\xd6\xbd\xda=32 \xca\xb1\xbc\xe4=12ms TTL=53\r\n\xc7\xeb\xc7\xf3\xb3\xac\xca\xb1\xa1\xa3\r\n";
constexpr std::string_view kAscii =
    "\n64 bytes from 110.242.68.66: icmp_seq=1 ttl=53 time=12.1 ms\n 3  10.12.0.1  1.201 ms  1.187 ms\n";
constexpr std::string_view kPairs = "\xd5\xfd\xd4\xda\xbe\xdf\xd3\xd0\xd7\xd6\xbd\xda\xb5\xc4\xca\xfd\xbe\xdd";

std::string Fill(std::string_view unit, size_t size) {
  std::string s;
  s.reserve(size + unit.size());
  while (s.size() < size) s.append(unit);
  s.resize(size - size % 2);  // never cut a pair of the all-pairs text
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  size_t mib = 100;
  int rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--mib") == 0) mib = std::strtoul(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
  }
  const size_t size = mib << 20;
  const struct {
    const char* name;
    std::string_view unit;
  } kinds[] = {{"ping (GBK)", kPing}, {"ASCII", kAscii}, {"all pairs", kPairs}};

  std::printf("GBK to UTF-8, %zu MiB per round, %d rounds\n", mib, rounds);
  for (const auto& k : kinds) {
    const std::string in = Fill(k.unit, size);
    std::vector<double> rates;
    size_t out_size = 0;
    for (int r = 0; r < rounds; ++r) {
      const auto t0 = std::chrono::steady_clock::now();
      const std::string out = platform::GbkToUtf8(in);
      const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
      out_size = out.size();
      rates.push_back(static_cast<double>(in.size()) / 1e6 / dt.count());
    }
    std::sort(rates.begin(), rates.end());
    std::printf("  %-11s median %7.0f MB/s  (min %.0f, max %.0f; %zu bytes in, %zu out)\n", k.name,
                rates[rates.size() / 2], rates.front(), rates.back(), in.size(), out_size);
  }
  return 0;
}
