// The local installer's check of an unpacked firmware file (LocalUpdateThread::checkFirmwareMD5Value: the
// sum from configUpdate.ini, the file's MD5 computed in this process) against "md5sum" of the same file in the
// same run. Counters: "MiB_s" (ours) and "to_md5sum" (md5sum's time over ours; 1.0 is as fast as md5sum).
// Both read a warm page cache: the file is read once before the first timing.
//
// The file is 200 MiB of incompressible bytes (TESSARON_BENCH_MIB changes the size); it lives in a device
// root under $TMPDIR or /tmp that is removed at the end.
//
//   firmwaremd5_bench --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <random>

#include "benchsupport.h"
#include "system/localupdatethread.h"
#include "qtbenchmain.h"

namespace {

const char kStaging[] = "/mnt/UDISK/installPkg/";

qint64 benchBytes() { return benchsupport::benchBytes(200); }

// The staging folder of a device root with the firmware file and its checksum file, made once for the run.
struct Staging {
    QTemporaryDir root;
    QString firmware;
    bool ok = false;

    Staging() {
        qputenv("TESSARON_ROOT", root.path().toUtf8());
        const QString dir = root.path() + kStaging;
        QDir().mkpath(dir);
        firmware = dir + "fw.swr";
        QFile f(firmware);
        if (!f.open(QIODevice::WriteOnly)) {
            return;
        }
        QCryptographicHash sum(QCryptographicHash::Md5);
        std::mt19937 rng(42);
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (qint64 done = 0; done < benchBytes(); done += block.size()) {
            benchsupport::fillIncompressible(block.data(), block.size(), rng);
            const qint64 n = qMin<qint64>(block.size(), benchBytes() - done);
            f.write(block.constData(), n);
            sum.addData(block.constData(), static_cast<int>(n));
        }
        f.close();
        QFile ini(dir + "configUpdate.ini");
        ok = ini.open(QIODevice::WriteOnly) && ini.write("swrMd5Value=" + sum.result().toHex() + "\n") > 0;
    }
};

Staging &staging() {
    static Staging s;
    return s;
}

double md5sumSeconds() {
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.start("md5sum", {staging().firmware});
    p.waitForFinished(-1);
    return t.nsecsElapsed() / 1e9;
}

void BM_FirmwareMd5Check(benchmark::State &state) {
    if (!staging().ok) {
        state.SkipWithError("cannot write the firmware file");
        return;
    }
    md5sumSeconds();  // the page cache warm for both
    LocalUpdateThread installer;
    for (auto _ : state) {
        const double theirs = md5sumSeconds();
        QElapsedTimer t;
        t.start();
        const bool matched = installer.checkFirmwareMD5Value(kStaging, "fw.swr");
        const double ours = t.nsecsElapsed() / 1e9;
        state.SetIterationTime(ours);
        state.counters["MiB_s"] = benchBytes() / 1048576.0 / ours;
        state.counters["to_md5sum"] = theirs / ours;
        if (!matched) {
            state.SkipWithError("the sum did not match");
        }
    }
}
BENCHMARK(BM_FirmwareMd5Check)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

TESSARON_QT_BENCHMARK_MAIN()
