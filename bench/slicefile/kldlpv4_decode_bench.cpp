// Decoding one typical layer (panels of 3840x2400, 7680x4320 and 8520x4320 sub-pixels) to gray and to the
// sequence code. Each run also times a memcpy of the decoded output's size, so the result reads as ms per
// layer and as a multiple of that copy on the same machine in the same run. The heap's mmap threshold is
// fixed, so every case gets its decode vector the same way whatever the cases before it freed:
//   ./kldlpv4_decode_bench --benchmark_counters_tabular=true --benchmark_repetitions=5
#include "kldlpv4/kldlpv4records.h"

#include <benchmark/benchmark.h>

#include "benchsupport.h"

#include <malloc.h>

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A layer as slicers produce them: a few large parts with anti-aliased edges, holes and small pins, about a
// quarter of the panel lit.
std::vector<unsigned char> typicalLayer(unsigned width, unsigned height) {
    std::vector<unsigned char> image(static_cast<size_t>(width) * height, 0);
    struct Disc {
        double cx, cy, r, hole;
    };
    const Disc discs[] = {
        {0.25, 0.3, 0.18, 0.05}, {0.62, 0.35, 0.14, 0.0}, {0.45, 0.72, 0.2, 0.08}, {0.82, 0.75, 0.1, 0.03}};
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            double fx = static_cast<double>(x) / width;
            double fy = static_cast<double>(y) / height;
            double lit = 0;
            for (const Disc &d : discs) {
                double dist = std::hypot((fx - d.cx) * width, (fy - d.cy) * height);
                double outer = d.r * height - dist;     // pixels inside the rim
                double inner = dist - d.hole * height;  // pixels outside the hole
                double cover = std::min(std::clamp(outer + 0.5, 0.0, 1.0),
                                        d.hole > 0 ? std::clamp(inner + 0.5, 0.0, 1.0) : 1.0);
                lit = std::max(lit, cover);
            }
            if ((x / 24) % 40 == 3 && (y / 24) % 30 == 5) {
                lit = 1.0;  // support pins
            }
            image[static_cast<size_t>(y) * width + x] = static_cast<unsigned char>(std::lround(lit * 255));
        }
    }
    return image;
}

// One encoded layer in a memory file, as the reader finds it in a print file.
struct LayerFile {
    LayerFile(unsigned w, unsigned h) : width(w), height(h) {
        std::vector<unsigned char> gray = typicalLayer(w, h);
        std::vector<unsigned char> code =
            KLDLPV4::LayerDef::encodeCtbImage(gray.data(), static_cast<unsigned>(gray.size()), 0, 0);
        std::vector<unsigned char> block(KLDLPV4::LayerDefEx::size(), 0);
        block.insert(block.end(), code.begin(), code.end());
        fd = memfd_create("kldlpv4-bench", 0);
        if (fd < 0 || write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
            return;
        }
        entry.m_DataAddress = 0;
        entry.m_DataSize = static_cast<unsigned>(block.size());
        file.open("/proc/self/fd/" + std::to_string(fd), 32);
        codeBytes = code.size();
    }
    ~LayerFile() {
        file.close();
        if (fd >= 0) {
            close(fd);
        }
    }
    unsigned width, height;
    int fd = -1;
    size_t codeBytes = 0;
    KLDLPV4::LayerDef entry;
    kldlp::FileRead file;
};

LayerFile &layer(unsigned w, unsigned h) {
    static std::map<std::pair<unsigned, unsigned>, std::unique_ptr<LayerFile>> cache;
    auto &slot = cache[{w, h}];
    if (!slot) {
        slot = std::make_unique<LayerFile>(w, h);
    }
    return *slot;
}

// Mean ms of one memcpy of the given size, warm buffers.
double memcpyMs(size_t bytes) {
    std::vector<unsigned char> from(bytes, 1), to(bytes, 0);
    std::memcpy(to.data(), from.data(), bytes);
    const int rounds = 20;
    auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        from[static_cast<size_t>(i)] = static_cast<unsigned char>(i);
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / rounds;
}

void report(benchmark::State &state, double totalMs, size_t outputBytes, size_t codeBytes) {
    const double perLayer = totalMs / static_cast<double>(state.iterations());
    const double copy = memcpyMs(outputBytes);
    state.counters["ms_per_layer"] = perLayer;
    state.counters["memcpy_ms"] = copy;
    state.counters["x_memcpy"] = perLayer / copy;
    state.counters["code_kB"] = static_cast<double>(codeBytes) / 1024.0;
}

void BM_DecodeToGray(benchmark::State &state) {
    LayerFile &l = layer(static_cast<unsigned>(state.range(0)), static_cast<unsigned>(state.range(1)));
    double totalMs = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        std::vector<unsigned char> image = l.entry.decodeCtbImage(l.file, l.width, l.height, 0, 0);
        benchmark::DoNotOptimize(image.data());
        totalMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (image.empty()) {
            state.SkipWithError("decode failed");
            return;
        }
    }
    report(state, totalMs, static_cast<size_t>(l.width) * l.height, l.codeBytes);
}

void BM_DecodeToSequenceCode(benchmark::State &state) {
    LayerFile &l = layer(static_cast<unsigned>(state.range(0)), static_cast<unsigned>(state.range(1)));
    std::vector<unsigned char> out(static_cast<size_t>(l.width) * l.height);
    double totalMs = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        int length = 0;
        l.entry.decodeCtbImage(l.file, l.width, l.height, 0, 0, out.data(), length, nullptr, 0, 0);
        benchmark::DoNotOptimize(out.data());
        totalMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (length < 0) {
            state.SkipWithError("conversion failed");
            return;
        }
    }
    report(state, totalMs, out.size(), l.codeBytes);
}

void panels(benchmark::internal::Benchmark *b) {
    b->Args({3840, 2400})->Args({7680, 4320})->Args({8520, 4320})->Unit(benchmark::kMillisecond);
    benchsupport::withMinAndMedian(b);
}

BENCHMARK(BM_DecodeToGray)->Apply(panels);
BENCHMARK(BM_DecodeToSequenceCode)->Apply(panels);

}  // namespace

int main(int argc, char **argv) {
    // A fixed threshold turns off glibc's sliding one, which otherwise lets a case reuse the heap a smaller
    // earlier case freed while a larger one pays fresh pages.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
