// Percentiles, table rows and the main() of the end-to-end benchmarks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "qv_bench_support.h"

namespace qvbench {

// The series is taken by value, so the sort leaves the caller's order untouched.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // The product is truncated: for four samples, 0.50 gives index 2 and 0.99 gives 3; 1.0 gives 4,
  // which the min brings back to 3.
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  return v[i];
}

double msSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void printRow(const char* what, const std::vector<double>& v, int nameWidth, int numberWidth, int decimals) {
  std::printf("  %-*s %6zu %*.*f %*.*f\n", nameWidth, what, v.size(), numberWidth, decimals,
              percentile(v, 0.50), numberWidth, decimals, percentile(v, 0.99));
}

int benchMain(int argc, char** argv) {
  // Set before any benchmark runs, since the fixtures read it; a value from the caller's
  // environment is kept.
  if (getenv("QV_BIN_DIR") == nullptr)
    setenv("QV_BIN_DIR", std::filesystem::absolute(argv[0]).parent_path().c_str(), 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace qvbench
