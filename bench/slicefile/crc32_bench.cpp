// The whole-file checksum's CRC over 300 MB in memory: zlib's crc32 against libdeflate's, the two libraries the
// checksum can take it from (the same CRC-32; libdeflate uses the CPU's carry-less multiply or CRC instructions
// where it has them). Bytes a second per library; the two values are checked equal before anything is timed.
//   ./crc32_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//   TESSARON_BENCH_MIB=100 ./crc32_bench   (another size)
#include <benchmark/benchmark.h>

#include "benchsupport.h"

#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

const std::vector<char> &data() {
    static const std::vector<char> bytes = [] {
        std::vector<char> b(static_cast<size_t>(benchsupport::benchBytes(300)));
        std::mt19937 rng(20261217);
        benchsupport::fillIncompressible(b.data(), b.size(), rng);
        return b;
    }();
    return bytes;
}

// In blocks of the checksum's read size, as the whole-file check hands them over.
constexpr size_t kBlock = 256 * 1024;

uint32_t zlibCrc(const std::vector<char> &d) {
    uLong crc = ::crc32(0, nullptr, 0);
    for (size_t at = 0; at < d.size(); at += kBlock) {
        const size_t n = std::min(kBlock, d.size() - at);
        crc = ::crc32(crc, reinterpret_cast<const Bytef *>(d.data() + at), static_cast<uInt>(n));
    }
    return static_cast<uint32_t>(crc);
}

uint32_t libdeflateCrc(const std::vector<char> &d) {
    uint32_t crc = libdeflate_crc32(0, nullptr, 0);
    for (size_t at = 0; at < d.size(); at += kBlock) {
        crc = libdeflate_crc32(crc, d.data() + at, std::min(kBlock, d.size() - at));
    }
    return crc;
}

template <uint32_t (*Crc)(const std::vector<char> &)>
void BM_Crc32(benchmark::State &state) {
    const std::vector<char> &d = data();
    if (zlibCrc(d) != libdeflateCrc(d)) {
        state.SkipWithError("zlib and libdeflate give different CRCs");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(Crc(d));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(d.size()));
}

BENCHMARK_TEMPLATE(BM_Crc32, zlibCrc)
    ->Name("BM_Crc32/zlib")
    ->Unit(benchmark::kMillisecond)
    ->Apply([](benchmark::internal::Benchmark *b) { benchsupport::withMinAndMedian(b); });
BENCHMARK_TEMPLATE(BM_Crc32, libdeflateCrc)
    ->Name("BM_Crc32/libdeflate")
    ->Unit(benchmark::kMillisecond)
    ->Apply([](benchmark::internal::Benchmark *b) { benchsupport::withMinAndMedian(b); });

}  // namespace

BENCHMARK_MAIN();
