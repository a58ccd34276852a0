// How fast this machine hands out fresh memory: fills a new 256 MiB block
// (every page faulted in by the kernel), then fills it again (pages already
// there), several rounds, and prints the median MB/s of both. On a virtual
// machine whose page faults are slow, the first figure bounds anything that
// builds a large new buffer (a 100 MiB decoded text, a whole report).
//
//   build/bench/first_touch [--mib 256] [--rounds 5]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

int main(int argc, char** argv) {
  size_t mib = 256;
  int rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--mib") == 0) mib = std::strtoul(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
  }
  const size_t size = mib << 20;
  using Clock = std::chrono::steady_clock;
  std::vector<double> first, again;
  for (int r = 0; r < rounds; ++r) {
    // Fresh memory each round: a block this large comes straight from the
    // kernel and goes back to it when freed.
    std::unique_ptr<char[]> p(new char[size]);
    const auto t0 = Clock::now();
    std::memset(p.get(), r + 1, size);
    const auto t1 = Clock::now();
    std::memset(p.get(), r + 2, size);
    const auto t2 = Clock::now();
    first.push_back(static_cast<double>(size) / 1e6 / std::chrono::duration<double>(t1 - t0).count());
    again.push_back(static_cast<double>(size) / 1e6 / std::chrono::duration<double>(t2 - t1).count());
  }
  std::sort(first.begin(), first.end());
  std::sort(again.begin(), again.end());
  std::printf("%zu MiB: first touch median %.0f MB/s, touched again median %.0f MB/s (%d rounds)\n", mib,
              first[first.size() / 2], again[again.size() / 2], rounds);
  return 0;
}
