// Small helpers shared by the benchmarks: cold caches before a timed piece, and min / median over
// repetitions (run with --benchmark_repetitions=5 to get both).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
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

// Size of a benchmark's data in bytes: TESSARON_BENCH_MIB when set, else the default.
inline long long benchBytes(long long defaultMiB) {
    const char *mib = std::getenv("TESSARON_BENCH_MIB");
    return (mib != nullptr ? std::atoll(mib) : defaultMiB) * 1048576LL;
}

// Fills a buffer with incompressible bytes, the same for the same generator state.
inline void fillIncompressible(char *data, size_t size, std::mt19937 &rng) {
    for (size_t i = 0; i < size; i += 4) {
        const uint32_t v = rng();
        std::memcpy(data + i, &v, size - i < 4 ? size - i : 4);
    }
}

}  // namespace benchsupport
