// Download throughput over loopback: each downloader fetching one file from the fake cloud (HTTPS and HTTP),
// against curl fetching the same file from the same server in the same run. Counters: "MiB_s" (ours) and
// "to_curl" (our throughput over curl's; 1.0 is as fast as curl).
//
// The file is 512 MiB of incompressible bytes (TESSARON_BENCH_MIB changes the size).
//
//   download_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdlib>
#include <cstring>
#include <random>

#include "network/downloadmanager.h"
#include "network/httpurlfiledown.h"

namespace {

// The variable counts MiB: unset means 512, which is 536,870,912 bytes.
qint64 benchBytes() {
    const char *mib = std::getenv("TESSARON_BENCH_MIB");
    return (mib != nullptr ? std::atoll(mib) : 512) * 1048576LL;
}

// The device root, the served file and the fake cloud, made once for the run.
struct Cloud {
    // Declared before server, so it is destroyed after it: the directory is removed only once the
    // process object is gone.
    QTemporaryDir root;
    QProcess server;
    int http = 0;
    int https = 0;

    Cloud() {
        qputenv("TESSARON_ROOT", root.path().toUtf8());
        const QString dir = root.path() + "/tmp/fakecloud";
        QDir().mkpath(dir + "/files");
        QDir().mkpath(root.path() + "/etc");
        QDir().mkpath(root.path() + "/mnt/UDISK");
        QFile f(dir + "/files/big.bin");
        f.open(QIODevice::WriteOnly);
        std::mt19937 rng(42);
        QByteArray block(1 << 20, Qt::Uninitialized);
        // Written in whole 1 MiB blocks. benchBytes() is a multiple of that, so the file has
        // exactly the size BM_Download later checks.
        for (qint64 done = 0; done < benchBytes(); done += block.size()) {
            for (int i = 0; i < block.size(); i += 4) {
                const quint32 v = rng();
                std::memcpy(block.data() + i, &v, 4);
            }
            f.write(block);
        }
        // The data must be on file before the server starts serving it.
        f.close();
        server.start("python3", {"-B", QString(TESSARON_TEST_TOOLS) + "/fake_cloud.py", "--dir", dir});
        // The server's first output line is a JSON object with its two ports. Waiting up to 30
        // seconds for it also keeps the benchmarks from connecting too early.
        server.waitForReadyRead(30000);
        const QJsonObject ports = QJsonDocument::fromJson(server.readLine()).object();
        http = ports.value("http").toInt();
        https = ports.value("https").toInt();
        QFile json(root.path() + "/etc/machine.json");
        json.open(QIODevice::WriteOnly);
        // Names the same certificate that curl gets through --cacert, but as a path below the
        // device root.
        json.write(QJsonDocument(QJsonObject{{"ca_file", "/tmp/fakecloud/tls/ca.pem"}}).toJson());
    }
    ~Cloud() {
        // Closes the server's standard input and gives it five seconds to end before it is killed.
        server.closeWriteChannel();
        if (!server.waitForFinished(5000)) {
            server.kill();
            server.waitForFinished(5000);
        }
    }
    QString url(bool tls) const {
        return QString("%1://127.0.0.1:%2/files/big.bin").arg(tls ? "https" : "http").arg(tls ? https : http);
    }
    QString target() const { return root.path() + "/mnt/UDISK/big.bin"; }
};

// The first call creates the file and starts the server. It comes from curlSeconds, before its
// timer starts, so the setup is not measured.
Cloud &cloud() {
    static Cloud c;
    return c;
}

double curlSeconds(bool tls) {
    QFile::remove(cloud().target());
    QElapsedTimer t;
    t.start();
    // execute blocks until curl exits, so the time includes starting the process.
    QProcess::execute("curl", {"-s", "-o", cloud().target(), "--cacert",
                               cloud().root.path() + "/tmp/fakecloud/tls/ca.pem", cloud().url(tls)});
    return t.nsecsElapsed() / 1e9;
}

template <typename Downloader>
double oursSeconds(bool tls) {
    QFile::remove(cloud().target());
    Downloader d;
    // The path is given relative to the device root; target() is the same file as a full path.
    d.setFileName("/mnt/UDISK/big.bin");
    d.setUrl(cloud().url(tls));
    // Construction and settings stay outside the timing, which runs from start() until wait()
    // returns.
    QElapsedTimer t;
    t.start();
    d.start();
    d.wait();
    return t.nsecsElapsed() / 1e9;
}

template <typename Downloader>
void BM_Download(benchmark::State &state) {
    const bool tls = state.range(0) != 0;
    for (auto _ : state) {
        // curl goes first and oursSeconds deletes its file, so the size check below sees only our
        // download.
        const double curl = curlSeconds(tls);
        const double ours = oursSeconds<Downloader>(tls);
        state.SetIterationTime(ours);
        state.counters["MiB_s"] = benchBytes() / 1048576.0 / ours;
        // Both fetch the same bytes, so the inverse ratio of the times is the ratio of the
        // throughputs: curl 4 s and ours 5 s give 0.8.
        state.counters["to_curl"] = curl / ours;
        if (QFileInfo(cloud().target()).size() != benchBytes()) {
            state.SkipWithError("the downloaded file is incomplete");
        }
    }
}
// Argument 1 is HTTPS and 0 is HTTP. Each repetition makes a single download per tool.
BENCHMARK_TEMPLATE(BM_Download, DownLoadManager)
    ->ArgName("https")->Arg(1)->Arg(0)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_TEMPLATE(BM_Download, HttpUrlFileDown)
    ->ArgName("https")->Arg(1)->Arg(0)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
