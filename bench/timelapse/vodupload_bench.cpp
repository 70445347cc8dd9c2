// The video upload kit sending a file to the fake cloud's video store on loopback (plain HTTP), against curl
// posting the same file in one request to the same server in the same run. Counters: "MiB_s" (ours) and
// "to_curl" (curl's time over ours; 1.0 is as fast as curl). The server writes what it receives to its
// folder, so both include its disk writes.
//
// 400 MiB of incompressible bytes (TESSARON_BENCH_MIB changes it) under $TMPDIR or /tmp, removed at the end.
//
//   timelapse_bench --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <random>

#include "benchsupport.h"
#include "vodupload.h"

namespace {

struct Server {
    QTemporaryDir dir;
    QProcess process;
    int port = 0;
    QString file;
    qint64 bytes = benchsupport::benchBytes(400);
    bool ok = true;

    Server() {
        file = dir.path() + "/video.mp4";
        QFile f(file);
        ok = f.open(QIODevice::WriteOnly);
        std::mt19937 rng(3);
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (qint64 done = 0; ok && done < bytes; done += block.size()) {
            benchsupport::fillIncompressible(block.data(), static_cast<size_t>(block.size()), rng);
            ok = f.write(block.constData(), qMin<qint64>(block.size(), bytes - done)) > 0;
        }
        f.close();
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(TESSARON_PYTHON, {"-B", QString(TESSARON_TEST_TOOLS) + "/fake_cloud.py", "--dir",
                                        dir.path() + "/cloud", "--no-https"});
        ok = ok && process.waitForStarted(10000) && process.waitForReadyRead(20000);
        if (ok) {
            port = QJsonDocument::fromJson(process.readLine()).object().value("http").toInt();
        }
        ok = ok && port > 0;
    }
    ~Server() {
        process.closeWriteChannel();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    QString url(const QString &path) const { return QString("http://127.0.0.1:%1%2").arg(port).arg(path); }
};

Server &server() {
    static Server s;
    return s;
}

void BM_UploadAgainstCurl(benchmark::State &state) {
    if (!server().ok) {
        state.SkipWithError("cannot start the fake cloud or write the file");
        return;
    }
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const int curl = QProcess::execute(
            "curl", {"-s", "-o", "/dev/null", "--data-binary", "@" + server().file, "-H",
                     "Content-Type: application/octet-stream", server().url("/vod/upload/curl?part=0&offset=0")});
        const double curlSeconds = t.nsecsElapsed() / 1e9;
        UploadOptions options;
        options.endpoint = server().url("/vod/").toStdString();
        CreateUploadVideoRequest request;
        request.Title = "bench";
        request.FileName = "video.mp4";
        t.restart();
        const VodApiResponse r = uploadLocalVideo(VodCredential{"r", "k", "s", "t"}, request,
                                                  QFile::encodeName(server().file).toStdString(), options);
        const double ours = t.nsecsElapsed() / 1e9;
        if (r.code != 200 || curl != 0) {
            state.SkipWithError("an upload failed");
            return;
        }
        state.SetIterationTime(ours);
        state.counters["MiB_s"] = server().bytes / 1048576.0 / ours;
        state.counters["to_curl"] = curlSeconds / ours;
    }
}
BENCHMARK(BM_UploadAgainstCurl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
