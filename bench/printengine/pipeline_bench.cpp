// Time per layer of the whole exposure pipeline as the print job runs it: decode the layer from a kldlpv4
// file, apply the light-uniformity mask and pack it for the frame buffer, write it to the (file-backed)
// frame buffer. Reported with the time of a memcpy of the same exposure image ("ratio_to_memcpy") and
// whether a layer is ready within a 1 s exposure ("fits_1s_exposure": the next layer is decoded while the
// current one is exposed, so it must take less than the shortest exposure).
//
//   printengine_pipeline_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "fbport.h"
#include "kldlpv4/kldlpv4write.h"
#include "klparsefilemanager.h"
#include "klprintfilekldlpv4.h"
#include "mengcalibrate.h"
#include "printfiledata.h"
#include "printparamater.h"

namespace {

constexpr int kLayers = 4;

// A slice-like layer: a few filled discs and bars, so the layer code has real runs.
std::vector<unsigned char> sliceImage(int width, int height, int layer) {
    std::vector<unsigned char> gray(static_cast<size_t>(width) * height, 0);
    for (int y = 0; y < height; ++y) {
        unsigned char *row = gray.data() + static_cast<size_t>(y) * width;
        for (int d = 0; d < 6; ++d) {
            const int cx = width * (d + 1) / 7;
            const int cy = height / 2 + (d % 2 ? 1 : -1) * height / 5;
            const int r = height / 8 + layer * 3;
            const int dy = y - cy;
            if (dy * dy < r * r) {
                int half = 0;
                while ((half + 1) * (half + 1) + dy * dy < r * r) {
                    ++half;
                }
                for (int x = std::max(0, cx - half); x < std::min(width, cx + half); ++x) {
                    row[x] = x == cx - half || x == cx + half - 1 ? 128 : 255;
                }
            }
        }
        if (y % 97 < 9) {
            std::memset(row + width / 10, 255, static_cast<size_t>(width / 5));
        }
    }
    return gray;
}

void writeFile(const QString &path, int width, int height) {
    using namespace KLDLPV4;
    KLDLPV4Write writer;
    writer.openDlpFile(path.toStdString(), false);
    auto header = writer.headerSettings();
    header->m_Tag = v4Tag;
    header->m_MachineName = "BENCH";
    header->m_ResolutionX = static_cast<unsigned short>(width);
    header->m_ResolutionY = static_cast<unsigned short>(height);
    header->m_LayerHeight = 0.05f;
    header->m_LayerCount = kLayers;
    for (int i = 0; i < 2; ++i) {
        auto preview = std::make_shared<PreView>();
        preview->m_ResolutionX = 4;
        preview->m_ResolutionY = 4;
        std::vector<unsigned char> rgb(48, 200);
        const std::vector<unsigned char> code = PreView::encodeImg(rgb.data(), 48);
        preview->m_ImageLength = static_cast<unsigned>(code.size());
        preview->m_ImageData = new unsigned char[code.size()];
        std::copy(code.begin(), code.end(), preview->m_ImageData);
        writer.preViews().push_back(preview);
    }
    auto p = writer.printParameters();
    p->m_BottomLiftHeight = 6;
    p->m_BottomLiftSpeed = 60;
    p->m_LiftHeight = 5;
    p->m_LiftSpeed = 120;
    p->m_BottomLayerCount = 1;
    p->m_ExposureTime = 1;
    p->m_BottomExposureTime = 20;
    for (int i = 0; i < kLayers; ++i) {
        const std::vector<unsigned char> gray = sliceImage(width, height, i);
        auto entry = std::make_shared<LayerDef>();
        entry->m_Data = LayerDef::encodeCtbImage(gray.data(), static_cast<unsigned>(gray.size()), 0, static_cast<unsigned>(i));
        entry->m_DataSize = static_cast<unsigned>(entry->m_Data.size()) + LayerDefEx::size();
        entry->m_LayerArea = 1000;
        writer.layerDef().push_back(entry);
        writer.layerDefEx().push_back(std::make_shared<LayerDefEx>());
    }
    writer.encode("");
}

// A device root with the panel of the file, a 10 x 16 mask and a frame buffer of width / 3 x height pixels.
struct Fixture {
    Fixture(int width, int height) {
        qputenv("TESSARON_ROOT", dir.path().toUtf8());
        for (const char *folder : {"/dev", "/device", "/usr/bin/Tessaron", "/mnt/UDISK"}) {
            QDir().mkpath(dir.path() + folder);
        }
        fbport::createFileFramebuffer((dir.path() + "/dev/fb0").toStdString(), static_cast<uint32_t>(width / 3),
                                      static_cast<uint32_t>(height), 32);
        QFile disp(dir.path() + "/dev/disp");
        disp.open(QIODevice::WriteOnly);
        KLParseFileManager *store = KLParseFileManager::getInstance();
        store->setIntValueToTorveMachine("OriginalResolutionX", width);
        store->setIntValueToTorveMachine("OriginalResolutionY", height);
        store->setIntValueToTorveMachine("LevelHeight", 200);
        store->setIntValueToTorveMachine("MaxRiseHeight", 10);
        store->setIntValueToTorveMachine("MaxMotorSpeed", 10);
        creatPrintParamaterFromFile();
        QFile mask(dir.path() + "/device/mengData.doc");
        mask.open(QIODevice::WriteOnly);
        QByteArray bytes(20, '\0');
        bytes.append(QByteArray::fromHex("0000000a00000010"));
        for (int i = 0; i < 160; ++i) {
            bytes.append(static_cast<char>(180 + i % 76));
        }
        mask.write(bytes);
        mask.close();
        MengCalibrate::resetClearMask();
        MengCalibrate::get_meng_file_data();
        path = dir.path() + "/mnt/UDISK/bench.kldlpv4";
        writeFile(path, width, height);
    }
    ~Fixture() { MengCalibrate::resetClearMask(); }
    QTemporaryDir dir;
    QString path;
};

void BM_LayerPipeline(benchmark::State &state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    Fixture fixture(width, height);
    KLPrintFileKldlpv4 job(fixture.path, readPrintParamater(), true);
    if (!job.parsePrintFile(fixture.path)) {
        state.SkipWithError("file refused");
        return;
    }
    const size_t imageBytes = static_cast<size_t>(width / 3) * height * 4;
    std::vector<unsigned char> source(imageBytes, 7);
    std::vector<unsigned char> copy(imageBytes);
    // First touches of the buffers and of the mapped frame buffer are not part of a layer's cost.
    for (int i = 0; i < kLayers; ++i) {
        editPrintFileData([i](PrintFileData &d) { d.CurrentLayer = static_cast<uint32_t>(i); });
        job.parseOnePrintImage();
        job.sendPrintImage();
    }
    std::memcpy(copy.data(), source.data(), imageBytes);
    double layerSeconds = 0;
    double memcpySeconds = 0;
    int layer = 0;
    for (auto _ : state) {
        editPrintFileData([layer](PrintFileData &d) { d.CurrentLayer = static_cast<uint32_t>(layer); });
        const auto t0 = std::chrono::steady_clock::now();
        job.parseOnePrintImage();
        const bool shown = job.sendPrintImage();
        const auto t1 = std::chrono::steady_clock::now();
        std::memcpy(copy.data(), source.data(), imageBytes);
        benchmark::ClobberMemory();
        const auto t2 = std::chrono::steady_clock::now();
        if (!shown) {
            state.SkipWithError("image not shown");
            break;
        }
        layerSeconds += std::chrono::duration<double>(t1 - t0).count();
        memcpySeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        layer = (layer + 1) % kLayers;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["memcpy_ms"] = benchmark::Counter(memcpySeconds * 1000 / iterations);
    state.counters["ratio_to_memcpy"] = benchmark::Counter(layerSeconds / memcpySeconds);
    state.counters["fits_1s_exposure"] = benchmark::Counter(layerSeconds / iterations < 1.0 ? 1 : 0);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(imageBytes));
}

BENCHMARK(BM_LayerPipeline)->Args({3840, 2400})->Args({7680, 4320})->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
