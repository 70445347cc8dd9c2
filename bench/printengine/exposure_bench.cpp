// The reference mask + pack (getMengCalImage) of one decoded layer into the (file-backed) frame buffer, and a
// memcpy of the same number of frame-buffer bytes in the same run, caches evicted before each; the counter
// "ratio_to_memcpy" is the quotient of the two. Sizes are panel sub-pixels (the frame buffer is a third as
// wide).
//
//   printengine_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "benchsupport.h"
#include "display/klrgbdatasendfb.h"
#include "fbport.h"
#include "config/klparsefilemanager.h"
#include "maskcal/mengcalibrate.h"
#include "config/printparamater.h"

namespace {

// A device root with a frame buffer of width x height pixels, the panel size in the store and a 10 x 16 mask.
struct Fixture {
    Fixture(int width, int height) {
        qputenv("TESSARON_ROOT", dir.path().toUtf8());
        QDir().mkpath(dir.path() + "/dev");
        QDir().mkpath(dir.path() + "/device");
        fbport::createFileFramebuffer((dir.path() + "/dev/fb0").toStdString(), static_cast<uint32_t>(width),
                                      static_cast<uint32_t>(height), 32);
        KLParseFileManager::getInstance()->setIntValueToTorveMachine("OriginalResolutionX", width * 3);
        KLParseFileManager::getInstance()->setIntValueToTorveMachine("OriginalResolutionY", height);
        editPrintParamater([width, height](PrintParamater &p) {
            p.OriginalResolutionX = width * 3;
            p.OriginalResolutionY = height;
        });
        QFile mask(dir.path() + "/device/mengData.doc");
        mask.open(QIODevice::WriteOnly);
        QByteArray bytes(20, '\0');
        bytes.append(QByteArray::fromHex("0000000a00000010"));
        for (int i = 0; i < 160; ++i) {
            bytes.append(static_cast<char>(180 + i % 76));
        }
        mask.write(bytes);
        mask.close();
        MaskFile::resetClearMask();
        MengCalibrate::get_meng_file_data();
    }
    ~Fixture() { MaskFile::resetClearMask(); }
    QTemporaryDir dir;
};

void BM_MaskPackLayer(benchmark::State &state) {
    const int width = static_cast<int>(state.range(0)) / 3;
    const int height = static_cast<int>(state.range(1));
    Fixture fixture(width, height);
    KLRGBDataSendFb output;
    if (!output.hasPort()) {
        state.SkipWithError("no frame buffer");
        return;
    }
    const size_t pixels = static_cast<size_t>(width) * height;
    std::vector<unsigned char> layer(pixels * 3);
    for (size_t i = 0; i < layer.size(); ++i) {
        layer[i] = static_cast<unsigned char>((i * 7) % 251);
    }
    std::vector<unsigned char> packed(pixels * 4);
    std::vector<unsigned char> copy(pixels * 4);
    // First touches of the buffers and of the mapped frame buffer are not part of a layer's cost.
    KLRGBDataSendFb::getMengCalImage(packed.data(), layer.data(), false, width, height);
    output.sendData(packed.data(), static_cast<int>(packed.size()), false);
    std::memcpy(copy.data(), packed.data(), packed.size());
    double maskPackSeconds = 0;
    double memcpySeconds = 0;
    for (auto _ : state) {
        benchsupport::evictCaches();
        const auto t0 = std::chrono::steady_clock::now();
        KLRGBDataSendFb::getMengCalImage(packed.data(), layer.data(), false, width, height);
        output.sendData(packed.data(), static_cast<int>(packed.size()), false);
        const auto t1 = std::chrono::steady_clock::now();
        benchsupport::evictCaches();
        const auto tCopy = std::chrono::steady_clock::now();
        std::memcpy(copy.data(), packed.data(), packed.size());
        benchmark::ClobberMemory();
        const auto t2 = std::chrono::steady_clock::now();
        const double mp = std::chrono::duration<double>(t1 - t0).count();
        maskPackSeconds += mp;
        memcpySeconds += std::chrono::duration<double>(t2 - tCopy).count();
        state.SetIterationTime(mp);
    }
    state.counters["memcpy_ms"] =
        benchmark::Counter(memcpySeconds * 1000 / static_cast<double>(state.iterations()));
    state.counters["ratio_to_memcpy"] = benchmark::Counter(maskPackSeconds / memcpySeconds);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(packed.size()));
}

BENCHMARK(BM_MaskPackLayer)
    ->Args({3840, 2400})
    ->Args({7680, 4320})
    ->Args({8520, 4320})
    ->Iterations(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply([](benchmark::internal::Benchmark *b) { benchsupport::withMinAndMedian(b); });

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    qSetMessagePattern("");  // the per-layer log lines would drown the table
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
