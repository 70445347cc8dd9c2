// Service command 3: copying the print files of local storage to the stick (4096-byte blocks), against cp
// of the same files in the same run. Counters: "MiB_s" (ours) and "to_cp" (cp's time over ours; 1.0 is as
// fast as cp). Neither syncs the copies to the disk, so both mostly measure the page cache.
//
// 1 GiB in eight files of incompressible bytes (TESSARON_BENCH_MIB changes the total), in a device root
// under $TMPDIR or /tmp that is removed at the end.
//
//   cuscmd_bench --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <random>

#include "benchsupport.h"
#include "cuscmd/cuscmdrunner.h"
#include "qtbenchmain.h"

namespace {

constexpr int kFiles = 8;

struct Storage {
    QTemporaryDir root;
    QStringList sources;
    qint64 bytes = benchsupport::benchBytes(1024);
    bool ok = true;

    Storage() {
        qputenv("TESSARON_ROOT", root.path().toUtf8());
        QDir().mkpath(root.path() + "/mnt/UDISK");
        QDir().mkpath(root.path() + "/mnt/exUDISK");
        QDir().mkpath(root.path() + "/cp");
        std::mt19937 rng(7);
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (int i = 0; i < kFiles; ++i) {
            const QString path = root.path() + QString("/mnt/UDISK/part%1.kldlpv4").arg(i);
            QFile f(path);
            ok = ok && f.open(QIODevice::WriteOnly);
            for (qint64 done = 0; done < bytes / kFiles; done += block.size()) {
                benchsupport::fillIncompressible(block.data(), block.size(), rng);
                ok = ok && f.write(block.constData(), qMin<qint64>(block.size(), bytes / kFiles - done)) > 0;
            }
            sources << path;
        }
    }
    void clearTargets() {
        for (const QString &dir : {root.path() + "/mnt/exUDISK", root.path() + "/cp"}) {
            QDir(dir).removeRecursively();
            QDir().mkpath(dir);
        }
    }
};

Storage &storage() {
    static Storage s;
    return s;
}

void BM_PrintFilesToStick(benchmark::State &state) {
    if (!storage().ok) {
        state.SkipWithError("cannot write the print files");
        return;
    }
    for (auto _ : state) {
        storage().clearTargets();
        QElapsedTimer t;
        t.start();
        QProcess::execute("cp", storage().sources + QStringList{storage().root.path() + "/cp/"});
        const double cp = t.nsecsElapsed() / 1e9;
        t.restart();
        const int result = do_get_print_file(CusCmdFileData());
        const double ours = t.nsecsElapsed() / 1e9;
        if (result != 0) {
            state.SkipWithError("the copy failed");
        }
        state.SetIterationTime(ours);
        state.counters["MiB_s"] = storage().bytes / 1048576.0 / ours;
        state.counters["to_cp"] = cp / ours;
    }
    storage().clearTargets();
}
BENCHMARK(BM_PrintFilesToStick)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

TESSARON_QT_BENCHMARK_MAIN()
