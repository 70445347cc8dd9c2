// Opening the mask calibration screen constructs the calibration object, which rebuilds the mask file from
// the stored grid on the GUI thread: a 21 x 13 grid interpolated to a 3840 x 2400-cell mask and written out.
//
//   maskcal_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <random>

#include "benchsupport.h"
#include "config/klparsefilemanager.h"
#include "maskcal/mengcalibrate.h"
#include "config/printparamater.h"

namespace {

// Prepares a temporary device root with the grid and the mask settings. It has to exist before a
// MengCalibrate is constructed and outlive it, because the directory goes away with dir.
struct Fixture {
    Fixture(int gridRows, int gridCols, int maskRows, int maskCols) {
        qputenv("TESSARON_ROOT", dir.path().toUtf8());
        QDir().mkpath(dir.path() + "/device");
        QDir().mkpath(dir.path() + "/usr/bin/Tessaron");
        // The value matches the section name [QX61] of the ini file written below.
        KLParseFileManager::getInstance()->setStringValueToTorveMachine("TorveMachine", "QX61");
        // The fixed seed gives the same grid on every run, so timings stay comparable.
        std::mt19937 random(7);
        QByteArray csv;
        for (int r = 0; r < gridRows; ++r) {
            for (int c = 0; c < gridCols; ++c) {
                // random() % 56 is 0 to 55, so cells are 200 to 255. Each value, the last of a row
                // too, is followed by a comma.
                csv += QByteArray::number(200 + static_cast<int>(random() % 56)) + ',';
            }
            csv += '\n';
        }
        write("/device/mengOrgData.csv", csv);
        write("/usr/bin/Tessaron/mengCalibrate.ini",
              QString("[QX61]\ndevName=F1\nnMultipleRow=%1\nnMultipleCol=%2\n").arg(maskRows).arg(maskCols).toUtf8());
    }
    // The path is appended to the root as it is, so it must begin with a slash. The file is
    // flushed and closed when f goes out of scope.
    void write(const QString &path, const QByteArray &bytes) {
        QFile f(dir.path() + path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    }
    QTemporaryDir dir;
};

void BM_MaskRebuildAtScreenOpening(benchmark::State &state) {
    const int maskRows = static_cast<int>(state.range(0));
    const int maskCols = static_cast<int>(state.range(1));
    Fixture fixture(21, 13, maskRows, maskCols);
    for (auto _ : state) {
        benchsupport::evictCaches();
        const auto start = std::chrono::steady_clock::now();
        // The constructor is the timed work. cal is destroyed at the end of the loop body, after
        // the second clock reading, so its destructor is not counted.
        MengCalibrate cal;
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    const qint64 size = QFileInfo(fixture.dir.path() + "/device/mengData.doc").size();
    // The file is 28 bytes plus one byte per cell: 3840 x 2400 gives 9,216,028. The cast makes the
    // product 64-bit.
    if (size != 28 + static_cast<qint64>(maskRows) * maskCols) {
        state.SkipWithError("mask file has the wrong size");
    }
}
BENCHMARK(BM_MaskRebuildAtScreenOpening)
    ->Args({3840, 2400})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply([](benchmark::internal::Benchmark *b) { benchsupport::withMinAndMedian(b); });

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
