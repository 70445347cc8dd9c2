// Small helpers shared by the benchmarks: cold caches before a timed piece, and min / median over
// repetitions (run with --benchmark_repetitions=5 to get both).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace benchsupport {

// Writes a buffer well beyond the last-level cache, so what a timed piece reads next comes from memory.
inline void evictCaches() {
    static std::vector<unsigned char> sweep(256u << 20, 1);
    static unsigned char value = 0;
    std::memset(sweep.data(), ++value, sweep.size());
    benchmark::DoNotOptimize(sweep.data());
    benchmark::ClobberMemory();
}

// Adds "min" to the mean / median / stddev that repetitions report.
template <typename B>
B *withMinAndMedian(B *bench) {
    return bench->ComputeStatistics("min", [](const std::vector<double> &v) {
        return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
    });
}

}  // namespace benchsupport
