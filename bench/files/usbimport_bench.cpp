// USB import of one large print file (copy in 4096-byte blocks with the stick and source checks, checksum
// of the copy, flush to storage, rename, file times) against cp of the same file in the same run.
// Counters: "MiB_s" (ours), "to_cp" (cp's time over ours; 1.0 is as fast as cp) and "to_cp_sync" (the same
// with cp followed by sync of the copied file, which is closer to what the import guarantees).
//
// The file is 200 MiB of incompressible bytes (TESSARON_BENCH_MIB changes the size); it lives in a device
// root under $TMPDIR or /tmp that is removed at the end.
//
//   files_bench --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <random>

#include "benchsupport.h"
#include "checksum/checksum.h"
#include "print/klprintfilelistmanager.h"
#include "qtbenchmain.h"

namespace {

qint64 benchBytes() {
    return benchsupport::benchBytes(200);  // MiB unless TESSARON_BENCH_MIB says otherwise
}

// The device root with a plugged stick that holds the source file, made once for the run.
struct Stick {
    QTemporaryDir root;
    QString source;
    bool ok = false;

    Stick() {
        qputenv("TESSARON_ROOT", root.path().toUtf8());
        QDir().mkpath(root.path() + "/dev");
        QDir().mkpath(root.path() + "/mnt/UDISK");
        QDir().mkpath(root.path() + "/mnt/exUDISK");
        QFile(root.path() + "/dev/sda").open(QIODevice::WriteOnly);
        source = root.path() + "/mnt/exUDISK/big.kldlpv4";
        QFile f(source);
        f.open(QIODevice::WriteOnly);
        // A tag with a CRC trailer, then the body; the trailer is appended below.
        f.write(QByteArray(4, '\0') + QByteArray("KLQM3DV2\0\0\4", 11));
        std::mt19937 rng(42);
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (qint64 done = 15; done < benchBytes() - 4; done += block.size()) {
            benchsupport::fillIncompressible(block.data(), block.size(), rng);
            f.write(block.constData(), qMin<qint64>(block.size(), benchBytes() - 4 - done));
        }
        f.close();
        ok = kldlp::CheckSum::instance()->appendFileSum(QFile::encodeName(source).constData()) == 0;
    }
    QString local(const QString &name) const { return root.path() + "/mnt/UDISK/" + name; }
};

Stick &stick() {
    static Stick s;
    return s;
}

double cpSeconds(bool withSync) {
    const QString target = stick().local("cp.kldlpv4");
    QFile::remove(target);
    QElapsedTimer t;
    t.start();
    QProcess::execute("cp", {stick().source, target});
    if (withSync) {
        QProcess::execute("sync", {target});
    }
    const double seconds = t.nsecsElapsed() / 1e9;
    QFile::remove(target);
    return seconds;
}

void BM_UsbImport(benchmark::State &state) {
    if (!stick().ok) {
        state.SkipWithError("cannot write the source file");
        return;
    }
    for (auto _ : state) {
        const double cp = cpSeconds(false);
        const double cpSync = cpSeconds(true);
        QFile::remove(stick().local("big.kldlpv4"));
        QElapsedTimer t;
        t.start();
        KLPrintFileListManager().copyUsbFileToLocal("/mnt/exUDISK/big.kldlpv4");
        const double ours = t.nsecsElapsed() / 1e9;
        state.SetIterationTime(ours);
        state.counters["MiB_s"] = benchBytes() / 1048576.0 / ours;
        state.counters["to_cp"] = cp / ours;
        state.counters["to_cp_sync"] = cpSync / ours;
        const auto record = KLPrintFileListManager::getUiData();
        if (!record || record->status != FileListManagerUiData::Finished) {
            state.SkipWithError("the import failed");
        }
    }
}
BENCHMARK(BM_UsbImport)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

TESSARON_QT_BENCHMARK_MAIN()
