// Cover pictures of the file list for a 3840x2400 print file (10 layers): the first call, which reads the
// header and the previews, decodes the first preview and writes it as a PNG into the cache, and a later call
// that finds the cached picture. Preview sizes are in pixels; times in ms.
//
//   printengine_preview_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "benchsupport.h"
#include "print/klpreviewimage.h"
#include "slicefile_testing.h"
#include "qtbenchmain.h"

namespace {

QTemporaryDir &root() {
    static QTemporaryDir dir;
    static const bool prepared = [] {
        qputenv("TESSARON_ROOT", dir.path().toUtf8());
        return QDir().mkpath(dir.path() + "/mnt/UDISK");
    }();
    (void)prepared;
    return dir;
}

// A 3840x2400 file of 10 layers whose previews are width x height pixels; its name in /mnt/UDISK.
QString writeFile(int width, int height) {
    const QString name = QString("p%1x%2.kldlpv4").arg(width).arg(height);
    SampleOptions options;
    options.width = 3840;
    options.height = 2400;
    options.layers = 10;
    options.previewWidth = static_cast<unsigned>(width);
    options.previewHeight = static_cast<unsigned>(height);
    writeSample((root().path() + "/mnt/UDISK/" + name).toStdString(), options);
    return name;
}

void BM_PreviewFirstCall(benchmark::State &state) {
    const QString name = writeFile(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const QString picture = root().path() + "/tmp/preivew/" + QString(name).replace(".kldlpv4", ".png");
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(picture);
        state.ResumeTiming();
        const QString path = KLPreviewImage::getPreviewFromFile(name, "local");
        if (path == KLPreviewImage::kPlaceholder) {
            state.SkipWithError("no picture written");
            break;
        }
    }
}

void BM_PreviewCached(benchmark::State &state) {
    const QString name = writeFile(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    KLPreviewImage::getPreviewFromFile(name, "local");
    for (auto _ : state) {
        benchmark::DoNotOptimize(KLPreviewImage::getPreviewFromFile(name, "local"));
    }
}

void sizes(benchmark::internal::Benchmark *b) {
    b->Args({224, 168})->Args({640, 400})->ArgNames({"w", "h"})->Unit(benchmark::kMillisecond);
    benchsupport::withMinAndMedian(b);
}

BENCHMARK(BM_PreviewFirstCall)->Apply(sizes)->Iterations(20);
BENCHMARK(BM_PreviewCached)->Apply(sizes);

}  // namespace

TESSARON_QT_BENCHMARK_MAIN()
