// Desktop file receive: a 200 MiB file streamed over loopback into the printer's desktop file service
// (its own event-loop thread, as on the device), against a raw TCP copy of the same file in the same run
// (plain blocking sockets, the receiver writing every byte into a file of the same folder, no flush to
// disk). Counters: "receive_to_raw", raw time over receive time (1 = as fast as the raw copy), the
// receive's flush of the finished file to disk included; "unsynced_to_raw", the same up to the moment the
// last byte is written, before that flush.
//
// TESSARON_BENCH_MIB changes the size.
//   lanbridge_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include "benchsupport.h"
#include "qtbenchmain.h"

#include <QDataStream>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "lanbridge/threadgetwifimodelfile.h"

namespace {

constexpr size_t kPiece = 1 << 20;

int connectTo(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        qFatal("connect failed");
    }
    return fd;
}

void sendAll(int fd, const char *data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) {
            qFatal("send failed");
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// Streams the file from disk a piece at a time, after the given prefix.
void sendFile(int fd, const QByteArray &prefix, const QString &path) {
    sendAll(fd, prefix.constData(), static_cast<size_t>(prefix.size()));
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    std::vector<char> buf(kPiece);
    qint64 n = 0;
    while ((n = f.read(buf.data(), static_cast<qint64>(buf.size()))) > 0) {
        sendAll(fd, buf.data(), static_cast<size_t>(n));
    }
}

QByteArray header(qint64 size, const QByteArray &name) {
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s << qint64(16 + 4 + name.size() + size) << qint64(4 + name.size()) << quint32(name.size());
    return out + name;
}

double rawCopySeconds(const QString &source, const QString &target) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len);
    QElapsedTimer t;
    t.start();
    std::thread receiver([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        QFile out(target);
        out.open(QIODevice::WriteOnly);
        std::vector<char> buf(kPiece);
        ssize_t n = 0;
        while ((n = ::read(fd, buf.data(), buf.size())) > 0) {
            out.write(buf.data(), n);
        }
        out.close();
        ::close(fd);
    });
    const int fd = connectTo(ntohs(addr.sin_port));
    sendFile(fd, QByteArray(), source);
    ::close(fd);
    receiver.join();
    const double seconds = t.nsecsElapsed() * 1e-9;
    ::close(listener);
    return seconds;
}

void BM_DesktopReceiveVsRawTcp(benchmark::State &state) {
    QTemporaryDir dir;
    qputenv("TESSARON_ROOT", dir.path().toLocal8Bit());
    const qint64 size = benchsupport::benchBytes(200);
    const QString source = dir.filePath("source.bin");
    {
        QFile f(source);
        f.open(QIODevice::WriteOnly);
        std::mt19937 rng(7);
        std::vector<char> block(kPiece);
        for (qint64 done = 0; done < size; done += static_cast<qint64>(block.size())) {
            benchsupport::fillIncompressible(block.data(), block.size(), rng);
            f.write(block.data(), std::min<qint64>(static_cast<qint64>(block.size()), size - done));
        }
    }
    ThreadGetWifiModelFile service(nullptr, 0, 0);
    QThread loop;
    std::atomic<int> received{0};
    QObject::connect(&service, &ThreadGetWifiModelFile::recvFileEnd, [&received] { ++received; });
    service.moveToThread(&loop);
    loop.start();
    QMetaObject::invokeMethod(
        &service, [&service] { service.listenDesktop("10010", "127.0.0.1"); }, Qt::BlockingQueuedConnection);
    const quint16 port = service.tcpPort();
    const QString target = dir.filePath("mnt/UDISK/model.kldlpv4");
    double receiveTotal = 0;
    double rawTotal = 0;
    double unsyncedTotal = 0;
    for (auto _ : state) {
        QFile::remove(target);
        const int before = received;
        QElapsedTimer t;
        t.start();
        const int fd = connectTo(port);
        sendFile(fd, header(size, "model.kldlpv4"), source);
        while (received == before) {
            QThread::usleep(200);
        }
        const double beforeSync = t.nsecsElapsed() * 1e-9;
        while (!QFile::exists(target)) {  // renamed from the temporary file just after the signal
            QThread::usleep(200);
        }
        const double seconds = t.nsecsElapsed() * 1e-9;
        ::close(fd);
        if (QFileInfo(target).size() != size) {
            state.SkipWithError("file incomplete");
            break;
        }
        receiveTotal += seconds;
        unsyncedTotal += beforeSync;
        rawTotal += rawCopySeconds(source, dir.filePath("raw.bin"));
        QFile::remove(dir.filePath("raw.bin"));
        state.SetIterationTime(seconds);
    }
    QThread *home = QThread::currentThread();
    QMetaObject::invokeMethod(
        &service, [&service, home] { service.moveToThread(home); }, Qt::BlockingQueuedConnection);
    loop.quit();
    loop.wait();
    const double mib = static_cast<double>(size) / 1048576.0 * static_cast<double>(state.iterations());
    state.counters["receive_MiBps"] = mib / receiveTotal;
    state.counters["rawtcp_MiBps"] = mib / rawTotal;
    state.counters["receive_to_raw"] = rawTotal / receiveTotal;
    state.counters["unsynced_to_raw"] = rawTotal / unsyncedTotal;
    qunsetenv("TESSARON_ROOT");
}

}  // namespace

BENCHMARK(BM_DesktopReceiveVsRawTcp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

TESSARON_QT_BENCHMARK_MAIN()
