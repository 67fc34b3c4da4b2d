// Figures and printing shared by the end-to-end benchmarks: percentiles of
// a series of samples, one table row per series, and the benchmark main().
// Thread-safety: plain functions on their arguments; benchMain once.
#ifndef QV_BENCH_SUPPORT_H
#define QV_BENCH_SUPPORT_H

#include <chrono>
#include <vector>

namespace qvbench {

using Clock = std::chrono::steady_clock;

// The sample at fraction p (0..1) of the sorted series (nearest rank, the
// last sample for p = 1); 0 for an empty series.
double percentile(std::vector<double> v, double p);

// Milliseconds from t0 until now.
double msSince(Clock::time_point t0);

// Prints "  <what> <runs> <p50> <p99>": what left-aligned in nameWidth
// columns, each percentile in numberWidth with the given decimals.
void printRow(const char* what, const std::vector<double>& v, int nameWidth, int numberWidth, int decimals);

// Runs the benchmarks named on the command line. The node fixtures find the
// programs beside the benchmark binary unless QV_BIN_DIR says otherwise.
int benchMain(int argc, char** argv);

}  // namespace qvbench

#endif  // QV_BENCH_SUPPORT_H
