// The print job's per-layer work and what surrounds it, on the panels of the machine table (sizes are panel
// sub-pixels; the frame buffer is a third as wide):
//
//   BM_LayerPipeline   decode + mask + pack + frame-buffer write of one layer, as the print loop runs it,
//   against
//                      a memcpy of the same exposure image; caches are evicted before each of the two, so
//                      both read from memory. Counter "ratio_to_memcpy". Kinds: slice-like and random noise
//                      (every sub-pixel its own run).
//   BM_PrintPeakHeap   bytes the process holds on the heap at most while a job is selected, checked and prints a
//                      few layers, against 2 exposure images + 16 MiB ("ratio_to_budget"); 7680x4320 and
//                      QV58P's 8520x4320.
//   BM_FileCheck       the file check of a 300-layer 7680x4320 file (ms).
//   BM_PrintTimeEstimate  the print-time estimate of 65,535 layers (ms).
//
//   printengine_pipeline_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "benchsupport.h"
#include "fbport.h"
#include "heapcount.h"
#include "kldlpv4/kldlpv4read.h"
#include "kldlpv4/kldlpv4write.h"
#include "config/klparsefilemanager.h"
#include "print/klprintfilekldlpv4.h"
#include "maskcal/mengcalibrate.h"
#include "print/printfiledata.h"
#include "config/printparamater.h"
#include "qtbenchmain.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;

// The values are the third benchmark argument and also go into the name of the print file, so each
// kind has its own file.
enum Kind { Slice = 0, Noise = 1 };

// A slice-like layer: filled discs with anti-aliased rims, and bars.
Bytes sliceImage(int width, int height, int layer) {
    Bytes gray(static_cast<size_t>(width) * height, 0);
    for (int y = 0; y < height; ++y) {
        unsigned char *row = gray.data() + static_cast<size_t>(y) * width;
        for (int d = 0; d < 6; ++d) {
            // The centres split the width into seven parts, and odd discs sit below the middle,
            // even ones above. At 3840 x 2400 disc 0 is centred at x 548, y 720, and disc 1 at x
            // 1097, y 1680.
            const int cx = width * (d + 1) / 7;
            const int cy = height / 2 + (d % 2 ? 1 : -1) * height / 5;
            // The radius grows by 3 per layer, so layers differ: at height 2400 it is 300, 303,
            // 306 and so on.
            const int r = height / 8 + layer * 3;
            const int dy = y - cy;
            if (dy * dy < r * r) {
                int half = 0;
                // Finds the largest half with half² + dy² < r² by counting up, without a square
                // root. On the centre row of a disc with r = 300 it ends at 299.
                while ((half + 1) * (half + 1) + dy * dy < r * r) {
                    ++half;
                }
                // The span runs from cx - half to cx + half - 1, cut to the image. With half at 0
                // nothing is drawn.
                for (int x = std::max(0, cx - half); x < std::min(width, cx + half); ++x) {
                    // The two end pixels of the span get half intensity and act as the soft rim;
                    // the rest is full white.
                    row[x] = x == cx - half || x == cx + half - 1 ? 128 : 255;
                }
            }
        }
        // The first 9 rows of every 97 carry a bar, drawn after the discs and so over them. At
        // width 3840 it covers 768 pixels from x = 384.
        if (y % 97 < 9) {
            std::memset(row + width / 10, 255, static_cast<size_t>(width / 5));
        }
    }
    return gray;
}

Bytes noiseImage(int width, int height, int layer) {
    Bytes gray(static_cast<size_t>(width) * height);
    // The seed depends only on the layer, so each layer has its own noise and it repeats from run
    // to run. The + 1 keeps the seed of layer 0 from being zero.
    uint32_t state = 0x9E3779B9u * static_cast<uint32_t>(layer + 1);
    for (unsigned char &g : gray) {
        state = state * 1664525u + 1013904223u;
        // Takes the top byte because the low bits of such a generator repeat after short periods.
        // The unsigned arithmetic wraps at 32 bits, as the generator needs.
        g = static_cast<unsigned char>(state >> 24);
    }
    return gray;
}

// Writes a complete print file of the given size. Only the first distinct images are drawn and
// encoded, and the layers then take them in turn, which keeps a file of many layers cheap to make.
// distinct must be at least 1 when there are layers, because it is used as a divisor. Width and
// height are stored as unsigned short.
void writeFile(const QString &path, int width, int height, Kind kind, int layers, int distinct) {
    using namespace KLDLPV4;
    KLDLPV4Write writer;
    writer.openDlpFile(path.toStdString(), false);
    auto header = writer.headerSettings();
    header->m_Tag = v4Tag;
    header->m_MachineName = "BENCH";
    header->m_ResolutionX = static_cast<unsigned short>(width);
    header->m_ResolutionY = static_cast<unsigned short>(height);
    header->m_LayerHeight = 0.05f;
    header->m_LayerCount = static_cast<unsigned>(layers);
    for (int i = 0; i < 2; ++i) {
        auto preview = std::make_shared<PreView>();
        preview->m_ResolutionX = 4;
        preview->m_ResolutionY = 4;
        // 4 x 4 pixels of three bytes each make the 48 bytes.
        Bytes rgb(48, 200);
        const Bytes code = PreView::encodeImg(rgb.data(), 48);
        preview->m_ImageLength = static_cast<unsigned>(code.size());
        preview->m_ImageData = code;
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
    std::vector<Bytes> codes;
    for (int i = 0; i < distinct; ++i) {
        const Bytes gray = kind == Noise ? noiseImage(width, height, i) : sliceImage(width, height, i);
        codes.push_back(LayerDef::encodeCtbImage(gray.data(), static_cast<unsigned>(gray.size()), 0, 0));
    }
    for (int i = 0; i < layers; ++i) {
        auto entry = std::make_shared<LayerDef>();
        // With 4 distinct images, layers 0, 4 and 8 all use code 0, and layer 299 uses code 3.
        entry->m_Data = codes[static_cast<size_t>(i % distinct)];
        // The size field covers the encoded image and the LayerDefEx record together, not the
        // image alone.
        entry->m_DataSize = static_cast<unsigned>(entry->m_Data.size()) + LayerDefEx::size();
        entry->m_LayerArea = 1000;
        // Runs from 20 to 49 and starts again, so neighbouring layers have different values.
        entry->m_AreaFigure = static_cast<unsigned>(20 + i % 30);
        writer.layerDef().push_back(entry);
        // Both lists grow together, so the same index in each describes the same layer;
        // sameAsPlainConversion reads them that way.
        writer.layerDefEx().push_back(std::make_shared<LayerDefEx>());
    }
    writer.encode("");
}

// One device root for the process; the panel, the frame buffer and the 10 x 16 mask follow each case.
QTemporaryDir &root() {
    static QTemporaryDir dir;
    // The static initialiser runs the setup once, on the first call. It stands after dir because
    // it uses the path.
    static const bool prepared = [] {
        qputenv("TESSARON_ROOT", dir.path().toUtf8());
        for (const char *folder : {"/dev", "/device", "/usr/bin/Tessaron", "/mnt/UDISK"}) {
            QDir().mkpath(dir.path() + folder);
        }
        // Opening for writing creates the file; it stays empty.
        QFile disp(dir.path() + "/dev/disp");
        disp.open(QIODevice::WriteOnly);
        QFile mask(dir.path() + "/device/mengData.doc");
        mask.open(QIODevice::WriteOnly);
        QByteArray bytes(20, '\0');
        // After the 20 zero bytes come the row and column counts as big-endian 32-bit numbers, 10
        // and 16. The 160 cells that follow are one byte each, so the file has 188 bytes.
        bytes.append(QByteArray::fromHex("0000000a00000010"));
        for (int i = 0; i < 160; ++i) {
            // Cell values climb from 180 to 255 and start again at cell 76.
            bytes.append(static_cast<char>(180 + i % 76));
        }
        mask.write(bytes);
        return true;
    }();
    (void)prepared;
    return dir;
}

// Switches the process to another panel. This state is shared, so each benchmark calls it before
// it constructs its job; a job made earlier would have been built for the previous panel.
void usePanel(int width, int height) {
    QTemporaryDir &dir = root();
    fbport::createFileFramebuffer((dir.path() + "/dev/fb0").toStdString(), static_cast<uint32_t>(width / 3),
                                  static_cast<uint32_t>(height), 32);
    KLParseFileManager *store = KLParseFileManager::getInstance();
    store->setIntValueToTorveMachine("OriginalResolutionX", width);
    store->setIntValueToTorveMachine("OriginalResolutionY", height);
    store->setIntValueToTorveMachine("LevelHeight", 200);
    store->setIntValueToTorveMachine("MaxRiseHeight", 10);
    store->setIntValueToTorveMachine("MaxMotorSpeed", 10);
    // Runs after the store has the new panel values, and before any job is handed
    // readPrintParamater().
    creatPrintParamaterFromFile();
    // Drops the mask state of the previous case before the mask is loaded again for this panel.
    MaskFile::resetClearMask();
    MengCalibrate::get_meng_file_data();
}

// Print files are written once per process and kept.
QString printFile(int width, int height, Kind kind, int layers, int distinct) {
    static std::map<std::tuple<int, int, int, int>, QString> files;
    // The lookup adds an empty path for a new key, and an empty path means the file is still to be
    // written. distinct is not part of the key, so calls with the same size, kind and layer count
    // must pass the same distinct.
    QString &path = files[{width, height, kind, layers}];
    if (path.isEmpty()) {
        path = QString("%1/mnt/UDISK/bench-%2x%3-%4-%5.kldlpv4")
                   .arg(root().path())
                   .arg(width)
                   .arg(height)
                   .arg(kind)
                   .arg(layers);
        writeFile(path, width, height, kind, layers, distinct);
    }
    return path;
}

// The layer to build is passed through the shared print data, since parseOnePrintImage takes no
// argument. Call this before each one.
void setLayer(int layer) {
    editPrintFileData([layer](PrintFileData &d) { d.CurrentLayer = static_cast<uint32_t>(layer); });
}

// The one-pass image of the layer just built is the plain conversion's (decode to gray, gray2RGBA32), byte
// for byte: the big panels are checked here, the small ones in the unit tests.
bool sameAsPlainConversion(KLPrintFileKldlpv4 &job, const QString &path, int layer) {
    // Uses a reader of its own, so the expected image does not depend on what the job has decoded.
    KLDLPV4::KLDLPV4Read reader;
    if (reader.openDlpFile(path.toStdString(), false) != 0 || reader.parseFile() != 0) {
        return false;
    }
    const size_t i = static_cast<size_t>(layer);
    std::vector<unsigned char> gray =
        reader.readLayerImage(reader.headerSettings(), reader.layerDef()[i], layer, reader.layerDefEx()[i]);
    Bytes expected(static_cast<size_t>(job.exposureImageSize()));
    // The returned size is compared first, so the bytes are compared only when the conversion
    // produced a full image.
    return job.gray2RGBA32(expected.data(), gray) == job.exposureImageSize() &&
           std::memcmp(expected.data(), job.exposureImage(), expected.size()) == 0;
}

void BM_LayerPipeline(benchmark::State &state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const Kind kind = static_cast<Kind>(state.range(2));
    // Passed both as the layer count and as the number of distinct images, so no two layers of the
    // file share one.
    const int layers = kind == Noise ? 2 : 4;
    usePanel(width, height);
    const QString path = printFile(width, height, kind, layers, layers);
    KLPrintFileKldlpv4 job(path, readPrintParamater(), true);
    if (!job.parsePrintFile(path)) {
        state.SkipWithError("file refused");
        return;
    }
    // The exposure image has four bytes per frame-buffer pixel: 3840 x 2400 sub-pixels give 1280 x
    // 2400 x 4 = 12,288,000 bytes.
    const size_t imageBytes = static_cast<size_t>(width / 3) * height * 4;
    Bytes source(imageBytes, 7);
    Bytes copy(imageBytes, 0);
    // Layer 0 also rebuilds the layer values; every layer after it is what the loop does per layer.
    for (int i = 0; i < layers; ++i) {
        setLayer(i);
        job.parseOnePrintImage();
        job.sendPrintImage();
    }
    // The job still holds the image of the last layer built by the loop above, so the comparison
    // must use layers - 1 and come before another layer is built.
    if (!sameAsPlainConversion(job, path, layers - 1)) {
        state.SkipWithError("the one-pass image differs from the plain conversion");
        return;
    }
    double layerSeconds = 0;
    double memcpySeconds = 0;
    // Continues with layer 1 and wraps at the end: six iterations show layers 1, 2, 3, 0, 1, 2 of
    // a slice file and 1, 0, 1, 0, 1, 0 of a noise file.
    int layer = 1 % layers;
    for (auto _ : state) {
        setLayer(layer);
        benchsupport::evictCaches();
        const auto t0 = Clock::now();
        job.parseOnePrintImage();
        const bool shown = job.sendPrintImage();
        const auto t1 = Clock::now();
        // Evicted again outside both timed spans, so the copy gets no help from what the layer
        // left in the caches.
        benchsupport::evictCaches();
        const auto t2 = Clock::now();
        std::memcpy(copy.data(), source.data(), imageBytes);
        // copy is not read afterwards, so without this the compiler could drop the memcpy.
        benchmark::ClobberMemory();
        const auto t3 = Clock::now();
        if (!shown) {
            state.SkipWithError("image not shown");
            break;
        }
        layerSeconds += std::chrono::duration<double>(t1 - t0).count();
        memcpySeconds += std::chrono::duration<double>(t3 - t2).count();
        // Only the layer's time is reported as the benchmark time; the memcpy shows up in the
        // counters alone.
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        layer = (layer + 1) % layers;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["memcpy_ms"] = benchmark::Counter(memcpySeconds * 1000 / iterations);
    // A ratio of sums, not a mean of ratios: six layers of 30 ms against six copies of 10 ms give
    // 180 / 60 = 3.
    state.counters["ratio_to_memcpy"] = benchmark::Counter(layerSeconds / memcpySeconds);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(imageBytes));
}

void BM_PrintPeakHeap(benchmark::State &state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    usePanel(width, height);
    // Called before the baseline is taken, so the memory used to draw and encode the file is not
    // counted.
    const QString path = printFile(width, height, Slice, 4, 4);
    const double image = static_cast<double>(width / 3) * height * 4;
    double worst = 0;
    for (auto _ : state) {
        // What the process already holds is subtracted below, leaving only the growth caused by
        // the job.
        const long long before = heapcount::live();
        // Without this the peak could still be the one from writing the print file.
        heapcount::resetPeak();
        {
            // Selection, check, then the layers as the loop shows them.
            KLPrintFileKldlpv4 job(path, readPrintParamater(), true);
            if (!job.parsePrintFile(path)) {
                state.SkipWithError("file refused");
                return;
            }
            for (int i = 0; i < 4; ++i) {
                setLayer(i);
                job.parseOnePrintImage();
                job.sendPrintImage();
            }
        }
        // The peak does not fall when memory is freed, so it can be read after the job is gone.
        // The largest value over the iterations is kept.
        worst = std::max(worst, static_cast<double>(heapcount::peak() - before));
    }
    state.counters["peak_MiB"] = worst / 1048576.0;
    state.counters["exposure_image_MiB"] = image / 1048576.0;
    // A value up to 1 is within budget. At 7680 x 4320 the image is 42.1875 MiB, so the budget is
    // 2 x 42.1875 + 16 = 100.375 MiB.
    state.counters["ratio_to_budget"] = worst / (2 * image + 16 * 1048576.0);
}

void BM_FileCheck(benchmark::State &state) {
    const int width = 7680;
    const int height = 4320;
    usePanel(width, height);
    // 300 layer entries share 4 encoded images, so the check goes over a long file that is quick
    // to generate.
    const QString path = printFile(width, height, Slice, 300, 4);
    double totalMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration gets a new job, so no check can reuse what an earlier one left in the
        // object. Making and destroying it happens while the timer is paused.
        auto job = std::make_unique<KLPrintFileKldlpv4>(path, readPrintParamater(), true);
        state.ResumeTiming();
        // Clocked separately for check_ms, so the counter covers parsePrintFile alone.
        const auto t0 = Clock::now();
        const bool ok = job->parsePrintFile(path);
        totalMs += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        state.PauseTiming();
        job.reset();
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("file refused");
            return;
        }
    }
    state.counters["check_ms"] = totalMs / static_cast<double>(state.iterations());
}

void BM_PrintTimeEstimate(benchmark::State &state) {
    usePanel(3840, 2400);
    const QString path = printFile(3840, 2400, Slice, 4, 4);
    // The job is only constructed here and the file is not parsed; the layer data for the estimate
    // is put in by hand below.
    KLPrintFileKldlpv4 job(path, readPrintParamater(), true);
    const int layers = static_cast<int>(state.range(0));
    editPrintFileData([layers](PrintFileData &d) {
        // The field is 16 bits wide, and the registered argument 65535 is the largest count it
        // holds.
        d.SliceLayerCount = static_cast<uint16_t>(layers);
        d.LayerThickness = "0.050000";
        d.MaxLayerGraphOutlineVec.assign(static_cast<size_t>(layers), 0);
        for (int i = 0; i < layers; ++i) {
            // Values cycle from 10 to 59, so neighbouring layers differ. The vector is sized
            // first, with one entry per layer.
            d.MaxLayerGraphOutlineVec[static_cast<size_t>(i)] = static_cast<uint32_t>(10 + i % 50);
        }
    });
    double totalMs = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        // Keeps the compiler from discarding the call, as its result is otherwise unused.
        benchmark::DoNotOptimize(job.getPrintTotalTime(layers));
        totalMs += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    }
    state.counters["estimate_ms"] = totalMs / static_cast<double>(state.iterations());
}

// Registers six cases, three panel sizes for each kind. The third argument is the kind, shown as
// "noise" with 0 or 1.
void panels(benchmark::internal::Benchmark *b) {
    for (int kind : {Slice, Noise}) {
        b->Args({3840, 2400, kind})->Args({7680, 4320, kind})->Args({8520, 4320, kind});
    }
}

// UseManualTime goes with SetIterationTime in the loop: without it the evictions and the memcpy
// would count as layer time.
BENCHMARK(BM_LayerPipeline)
    ->Apply(panels)
    ->ArgNames({"x", "y", "noise"})
    ->Iterations(6)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply([](benchmark::internal::Benchmark *b) { benchsupport::withMinAndMedian(b); });
// One iteration is enough because the result is a memory peak, not a time.
BENCHMARK(BM_PrintPeakHeap)
    ->Args({7680, 4320})
    ->Args({8520, 4320})
    ->ArgNames({"x", "y"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->Apply([](benchmark::internal::Benchmark *b) { benchsupport::withMinAndMedian(b); });
BENCHMARK(BM_FileCheck)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->Apply([](benchmark::internal::Benchmark *b) { benchsupport::withMinAndMedian(b); });
BENCHMARK(BM_PrintTimeEstimate)
    ->Arg(65535)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->Apply([](benchmark::internal::Benchmark *b) { benchsupport::withMinAndMedian(b); });

}  // namespace

TESSARON_QT_BENCHMARK_MAIN()
