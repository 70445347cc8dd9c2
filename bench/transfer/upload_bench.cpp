// LAN upload throughput: our client uploading to our server over loopback, as a ratio to a raw TCP copy of
// the same bytes in the same run. Both receivers write into the same folder, so both pay the same disk.
// TESSARON_BENCH_MIB sets the size (default 200), TESSARON_BENCH_DIR the folder (default the temp folder).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <random>

#include "klsslechoclient.h"
#include "klsslechoserver.h"

namespace {

const QString kToken = QStringLiteral("bench-token");

qint64 benchBytes() {
    const char *mib = std::getenv("TESSARON_BENCH_MIB");
    return (mib != nullptr ? std::atoll(mib) : 200) * 1048576LL;
}

// Slice-file-like content: compressed layer images (random) between long uniform runs.
void writeSource(const QString &path, qint64 size) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    std::mt19937 rng(42);
    QByteArray block(1 << 16, Qt::Uninitialized);
    for (qint64 done = 0; done < size; done += block.size()) {
        const bool noisy = (done / block.size()) % 2 == 0;
        for (int i = 0; i < block.size(); i += 4) {
            const quint32 v = noisy ? rng() : 0u;
            memcpy(block.data() + i, &v, 4);
        }
        f.write(block.constData(), qMin<qint64>(block.size(), size - done));
    }
}

void spin(const std::function<bool()> &done) {
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

// The printer side: our server with the least host that lets an upload through.
class ServerThread : public QThread {
public:
    explicit ServerThread(QString outDir) : m_outDir(std::move(outDir)) {}
    std::atomic<quint16> port{0};

protected:
    void run() override {
        KlSslEchoServer server(0, QString(), QString(), m_outDir, nullptr, nullptr, QHostAddress::LocalHost);
        QObject::connect(&server, &KlSslEchoServer::getPrintState, &server,
                         [](int &state, QString token, bool) { state = token == kToken ? 1 : -1; },
                         Qt::DirectConnection);
        QObject::connect(&server, &KlSslEchoServer::finish, &server, [](QString, int &check) { check = 1; },
                         Qt::DirectConnection);
        port = server.serverPort();
        exec();
    }

private:
    QString m_outDir;
};

// The raw copy's receiver: every byte of one connection into one file.
class RawReceiver : public QThread {
public:
    RawReceiver(QString path, qint64 expected) : m_path(std::move(path)), m_expected(expected) {}
    std::atomic<quint16> port{0};
    std::atomic<bool> done{false};

protected:
    void run() override {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        QFile out(m_path);
        out.open(QIODevice::WriteOnly);
        qint64 received = 0;
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
            QTcpSocket *s = server.nextPendingConnection();
            QObject::connect(s, &QTcpSocket::readyRead, s, [&, s] {
                const QByteArray data = s->readAll();
                out.write(data);
                out.flush();
                received += data.size();
                if (received >= m_expected) {
                    out.close();
                    done = true;
                    quit();
                }
            });
        });
        port = server.serverPort();
        exec();
    }

private:
    QString m_path;
    qint64 m_expected;
};

double uploadSeconds(const QString &source, const QString &outDir, qint64 size, double *keySeconds) {
    ServerThread server(outDir);
    server.start();
    spin([&] { return server.port != 0; });
    KlSslEchoClient client(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server.port.load())));
    bool connected = false, finished = false;
    QObject::connect(&client, &KlSslEchoClient::connected, [&] { connected = true; });
    QObject::connect(&client, &KlSslEchoClient::finish, [&](QString, int) { finished = true; });
    QObject::connect(&client, &KlSslEchoClient::transError, [&](int code, QString) {
        qFatal("upload failed: %d", code);
    });
    spin([&] { return connected; });

    QElapsedTimer keyTimer;
    keyTimer.start();
    QFile f(source);
    client.getFileKey(f);
    *keySeconds = keyTimer.nsecsElapsed() / 1e9;

    QElapsedTimer timer;
    timer.start();
    client.sendFile(source, QStringLiteral("bench.kldlpv4"), kToken);
    spin([&] { return finished; });
    const double seconds = timer.nsecsElapsed() / 1e9;
    server.quit();
    server.wait();
    if (QFile(outDir + "/bench.kldlpv4").size() != size) {
        qFatal("upload incomplete");
    }
    return seconds;
}

double rawTcpSeconds(const QString &source, const QString &target, qint64 size) {
    RawReceiver receiver(target, size);
    receiver.start();
    spin([&] { return receiver.port != 0; });
    QFile in(source);
    in.open(QIODevice::ReadOnly);
    QTcpSocket socket;
    QElapsedTimer timer;
    timer.start();
    socket.connectToHost(QHostAddress::LocalHost, receiver.port);
    // The same pacing as the upload's reader: 1 MiB pieces, a few in the socket at most.
    const auto feed = [&] {
        while (socket.bytesToWrite() < 4 * 1048576 && !in.atEnd()) {
            socket.write(in.read(1048576));
        }
    };
    QObject::connect(&socket, &QTcpSocket::connected, feed);
    QObject::connect(&socket, &QTcpSocket::bytesWritten, feed);
    spin([&] { return receiver.done.load(); });
    const double seconds = timer.nsecsElapsed() / 1e9;
    receiver.wait();
    return seconds;
}

void BM_UploadVsRawTcp(benchmark::State &state) {
    const qint64 size = benchBytes();
    const char *base = std::getenv("TESSARON_BENCH_DIR");
    QTemporaryDir dir(QString::fromLocal8Bit(base ? base : qPrintable(QDir::tempPath())) + "/upload-bench-XXXXXX");
    const QString source = dir.filePath("source.bin");
    writeSource(source, size);
    const QString outDir = dir.filePath("out");
    QDir().mkpath(outDir);
    double wsTotal = 0, tcpTotal = 0, keyTotal = 0;
    for (auto _ : state) {
        double key = 0;
        wsTotal += uploadSeconds(source, outDir, size, &key);
        keyTotal += key;
        tcpTotal += rawTcpSeconds(source, dir.filePath("raw.bin"), size);
        QFile::remove(outDir + "/bench.kldlpv4");
        QFile::remove(dir.filePath("raw.bin"));
    }
    const double mib = size / 1048576.0 * state.iterations();
    state.counters["upload_MiBps"] = mib / wsTotal;
    state.counters["rawtcp_MiBps"] = mib / tcpTotal;
    state.counters["upload_to_raw"] = tcpTotal / wsTotal;
    state.counters["key_s"] = keyTotal / state.iterations();
    state.SetBytesProcessed(static_cast<int64_t>(size) * state.iterations());
}
BENCHMARK(BM_UploadVsRawTcp)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
