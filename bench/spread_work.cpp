// A fixed amount of processor work split over N threads that never wait on
// each other: the time a program spread over N processors takes. Quiet and
// beside `stress-ng --cpu 8` (bench/speed.sh busy), it gives the busy
// against quiet ratio any program of N busy threads can reach on a machine
// whose processors are all taken: the floor the recovery's is measured on.
// Usage: bench_spread_work N (1 to 64); prints the seconds taken.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 1;
  if (n < 1 || n > 64) {
    std::fprintf(stderr, "usage: bench_spread_work N (1 to 64)\n");
    return 2;
  }
  const long steps = 1200000000L / n;
  std::atomic<unsigned long> sink{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < n; i++)
    threads.emplace_back([&] {
      unsigned long x = 1;
      for (long k = 0; k < steps; k++) x = x * 6364136223846793005UL + 1;
      sink += x;
    });
  for (std::thread& t : threads) t.join();
  std::printf("%.3f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return sink == 42 ? 1 : 0;  // keeps the work from being dropped
}
