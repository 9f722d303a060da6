// Shared by the benchmark programs that time their own iterations against
// a peer: their registration, and one timed pass over a whole drive.
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "storage/Drive.h"

// A benchmark run `iterations` times, each timed by the benchmark itself,
// shown in milliseconds.
inline benchmark::internal::Benchmark* RegisterTimed(const char* name, void (*run)(benchmark::State&), int iterations) {
  return benchmark::RegisterBenchmark(name, run)
      ->Iterations(iterations)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

// One pass over the whole drive in requests of `request` bytes: the time in
// seconds, -1 on a failed read. The sum of each request's last word is
// given back so that the reads cannot be left out.
inline double ReadWholeDrive(Drive& d, uint32_t request, uint8_t* buffer, uint64_t* checksum) {
  const uint64_t total = d.SectorCount() * d.SectorSize();
  uint64_t sum = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (uint64_t at = 0; at < total; at += request) {
    const uint32_t n = uint32_t(std::min<uint64_t>(request, total - at));
    uint8_t* data = d.ReadSectors(int64_t(at / d.SectorSize()), n, Drive::kRetryPiece, buffer, true);
    if (!data) return -1;
    uint64_t word;
    std::memcpy(&word, data + n - 8, 8);
    sum += word;
  }
  *checksum = sum;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The iterations of `state` as timed passes over the whole drive, after
// one that fills the page cache. `*bestMBps` keeps the best rate, a pass
// counting as `bytes`; it and the drive's read errors are the counters.
inline void TimeDrivePasses(benchmark::State& state, Drive& d, uint32_t request, uint8_t* buffer, double bytes,
                            double* bestMBps) {
  uint64_t checksum = 0;
  ReadWholeDrive(d, request, buffer, &checksum);
  for (auto _ : state) {
    const double s = ReadWholeDrive(d, request, buffer, &checksum);
    if (s < 0) {
      state.SkipWithError("read failed");
      break;
    }
    state.SetIterationTime(s);
    *bestMBps = std::max(*bestMBps, bytes / 1e6 / s);
  }
  benchmark::DoNotOptimize(checksum);
  state.counters["best_MB_per_s"] = *bestMBps;
  state.counters["read_errors"] = d.TotalErrors();
}
