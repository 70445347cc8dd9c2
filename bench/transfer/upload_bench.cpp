// LAN upload throughput: our desktop client in this process uploading to our server in another process over
// loopback, against a raw TCP copy of the same file between two processes (plain blocking sockets, the
// receiver writing every byte into a file), in the same run. Counters: "upload_to_raw" (raw time over upload
// time, the client's SHA-256 resume key included), "upload_to_raw_no_key" (the key's pass left out),
// "key_s" (the SHA-256 pass alone), "client_cpu_s" and "server_cpu_s" (each side's CPU time for the upload,
// the key's pass left out: what a loaded machine changes least).
//
// Sources, 200 MiB each (TESSARON_BENCH_MIB changes the size, TESSARON_BENCH_DIR the folder):
//   png     incompressible layer code, as PNG-coded layers are;
//   sliced  a kldlpv4 file of our writer: slice-like 7680x4320 layers.
//
//   transfer_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include "benchsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

#include "klsslechoclient.h"
#include "klsslechoserver.h"
#include "kldlpv4/kldlpv4write.h"

namespace {

const QString kToken = QStringLiteral("bench-token");
constexpr int kCopyBytes = 1 << 20;

// The size in bytes from a count of whole MiB: unset gives 200 * 1048576 = 209715200, and "50"
// gives 52428800.
qint64 benchBytes() {
    const char *mib = std::getenv("TESSARON_BENCH_MIB");
    return (mib != nullptr ? std::atoll(mib) : 200) * 1048576LL;
}

// ---- Sources ----

void writeIncompressible(const QString &path, qint64 size) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    // The fixed seed makes every run write the same bytes, so results of different runs stay
    // comparable.
    std::mt19937 rng(42);
    QByteArray block(1 << 16, Qt::Uninitialized);
    for (qint64 done = 0; done < size; done += block.size()) {
        // Each random number fills four bytes; the block's 65536 bytes divide by four, so the last
        // memcpy ends exactly at its end.
        for (int i = 0; i < block.size(); i += 4) {
            const quint32 v = rng();
            memcpy(block.data() + i, &v, 4);
        }
        // The last block is cut to what is left: a size of 100000 is written as 65536 and then
        // 34464 bytes.
        f.write(block.constData(), qMin<qint64>(block.size(), size - done));
    }
}

// One grey picture, a byte per pixel, of five discs on black. The discs move 7 pixels to the right
// per layer and their radius changes with the layer, so neighbouring layers are alike but not
// equal. At 7680x4320, disc 0 of layer 0 has its centre at (1280, 1296) and radius 480; in layer 1
// the centre is at x 1287 and the radius is 493.
std::vector<unsigned char> sliceLayer(int width, int height, int layer) {
    std::vector<unsigned char> gray(static_cast<size_t>(width) * height, 0);
    for (int y = 0; y < height; ++y) {
        unsigned char *row = gray.data() + static_cast<size_t>(y) * width;
        for (int d = 0; d < 5; ++d) {
            const int cx = width * (d + 1) / 6 + layer * 7;
            // Discs with an even number sit a fifth of the height above the middle, the odd ones
            // as far below: rows 1296 and 3024 of 4320.
            const int cy = height / 2 + (d % 2 ? 1 : -1) * height / 5;
            const int r = height / 9 + (layer * 13 + d * 29) % 90;
            const int dy = y - cy;
            // Only rows strictly inside the disc pass, which keeps the square root's argument at 1
            // or more.
            if (dy * dy < r * r) {
                const int half = static_cast<int>(std::sqrt(static_cast<double>(r * r - dy * dy)));
                // The span is clipped to the picture, since a disc moved far enough by its layer
                // number would otherwise write outside the row.
                const int from = std::max(0, cx - half);
                const int to = std::min(width, cx + half);
                for (int x = from; x < to; ++x) {
                    // The two end pixels of a span get a grey from 64 to 253 that varies with the
                    // row, like a smoothed edge; the rest is full white. Row 1296 of disc 0 gives
                    // 64 + 47952 % 190 = 136.
                    row[x] =
                        x == from || x == to - 1 ? static_cast<unsigned char>(64 + (y * 37 + d) % 190) : 255;
                }
            }
        }
    }
    return gray;
}

// A kldlpv4 file of slice-like layers, about size bytes long.
void writeSliced(const QString &path, qint64 size) {
    using namespace KLDLPV4;
    const int width = 7680;
    const int height = 4320;
    std::vector<std::vector<unsigned char>> codes;
    // Sixteen different layers are coded once and then repeated through the file, so that a large
    // file does not need a 33-million-pixel picture drawn and coded for each of its layers.
    for (int i = 0; i < 16; ++i) {
        const std::vector<unsigned char> gray = sliceLayer(width, height, i);
        codes.push_back(LayerDef::encodeCtbImage(gray.data(), static_cast<unsigned>(gray.size()), 0, 0));
    }
    KLDLPV4Write writer;
    writer.openDlpFile(path.toStdString(), false);
    auto header = writer.headerSettings();
    header->m_Tag = v4Tag;
    header->m_MachineName = "BENCH";
    header->m_ResolutionX = width;
    header->m_ResolutionY = height;
    header->m_LayerHeight = 0.05f;
    for (int i = 0; i < 2; ++i) {
        auto preview = std::make_shared<PreView>();
        preview->m_ResolutionX = 4;
        preview->m_ResolutionY = 4;
        // 4 x 4 pixels of three bytes each make the 48 bytes, all with the value 200.
        std::vector<unsigned char> rgb(48, 200);
        const std::vector<unsigned char> code = PreView::encodeImg(rgb.data(), 48);
        preview->m_ImageLength = static_cast<unsigned>(code.size());
        preview->m_ImageData = code;
        writer.preViews().push_back(preview);
    }
    qint64 total = 0;
    // Adds layers until their data and table entries reach the size, so the sum passes it by less
    // than one layer. The header and the previews are not counted, which is why the file's length
    // is only near the size asked for.
    for (int i = 0; total < size; ++i) {
        auto entry = std::make_shared<LayerDef>();
        entry->m_Data = codes[static_cast<size_t>(i) % codes.size()];
        // The stored data size covers the LayerDefEx record as well as the coded picture. Each
        // layerDef entry therefore gets its layerDefEx partner at the same index.
        entry->m_DataSize = static_cast<unsigned>(entry->m_Data.size()) + LayerDefEx::size();
        total += entry->m_DataSize + LayerDef::size();
        writer.layerDef().push_back(entry);
        writer.layerDefEx().push_back(std::make_shared<LayerDefEx>());
    }
    // The count is known only after the loop and has to be in the header before encode runs.
    header->m_LayerCount = static_cast<unsigned>(writer.layerDef().size());
    writer.encode("");
}

// ---- The two server processes ----

// Our server; its port on the first line of standard output; ends when standard input closes.
int runWsServer(const QString &outDir) {
    // Port 0 lets the system pick a free port, so servers of successive runs cannot collide; the
    // parent learns the number from the line printed below.
    KlSslEchoServer server(0, QString(), QString(), outDir, nullptr, nullptr, QHostAddress::LocalHost);
    // The handler answers through a reference, so the connection must be direct: the state has to
    // be set before the emit returns. Only the token that uploadSeconds sends gets 1.
    QObject::connect(
        &server, &KlSslEchoServer::getPrintState, &server,
        [](int &state, QString token, bool) { state = token == kToken ? 1 : -1; }, Qt::DirectConnection);
    QObject::connect(
        &server, &KlSslEchoServer::finish, &server, [](QString, int &check) { check = 1; },
        Qt::DirectConnection);
    std::printf("%u\n", static_cast<unsigned>(server.serverPort()));
    // Standard output is a pipe here and so is buffered in full; without the flush the port would
    // stay in the buffer while the parent waits for it.
    std::fflush(stdout);
    // A thread of its own blocks on standard input, leaving the main thread to the event loop. The
    // read returns 0 once ~Child closes the pipe.
    std::thread([] {
        char c;
        while (read(0, &c, 1) > 0) {
        }
        // Queued, so that quit runs in the main thread's event loop and also takes effect if the
        // pipe closes before exec has started.
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                  Qt::QueuedConnection);
    }).detach();
    return QCoreApplication::exec();
}

// Opens a listening socket on a loopback port chosen by the kernel (sin_port stays 0) and reads
// that port back with getsockname. Returns -1 if a step fails; port is then unchanged.
int listenLoopback(quint16 &port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(s, 1) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &length) != 0) {
        return -1;
    }
    port = ntohs(a.sin_port);
    return s;
}

// Blocking receiver: every byte of one connection into the file, then closes (which the sender waits for).
int runRawServer(const QString &path) {
    quint16 port = 0;
    const int listener = listenLoopback(port);
    if (listener < 0) {
        return 1;
    }
    // Printed only once the socket listens: a parent that connects at once is queued by the kernel
    // even before accept is reached.
    std::printf("%u\n", static_cast<unsigned>(port));
    std::fflush(stdout);
    const int c = accept(listener, nullptr, nullptr);
    const int out = open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char> buffer(kCopyBytes);
    ssize_t n = 0;
    while ((n = recv(c, buffer.data(), buffer.size(), 0)) > 0) {
        // write may take fewer bytes than offered, so the rest is offered again: after 400000 of
        // 1048576 bytes, the next call starts at offset 400000 with 648576.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(out, buffer.data() + done, static_cast<size_t>(n - done));
            if (w <= 0) {
                return 1;
            }
            done += w;
        }
    }
    // The file is closed before the connection. The sender takes the closed connection as the end
    // of the copy and then checks the file's size.
    close(out);
    close(c);
    close(listener);
    return 0;
}

// ---- The client side ----

struct Child {
    // Starts this same program in one of its server roles, which main picks by the first argument,
    // and reads the port from its first line of output. The port is 0 if no number came within 30
    // seconds.
    explicit Child(const QStringList &arguments) {
        process.start(QCoreApplication::applicationFilePath(), arguments);
        process.waitForReadyRead(30000);
        port = static_cast<quint16>(process.readLine().trimmed().toUInt());
    }
    // Closing the pipe is the signal that ends the upload server; the raw receiver ends by itself
    // after its one connection. A child still running after 30 seconds is killed.
    ~Child() {
        process.closeWriteChannel();
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished();
        }
    }
    QProcess process;
    quint16 port = 0;
};

// Runs this thread's event loop until done() holds. The condition is looked at only after events
// were handled, so it must be changed by a handler that runs in this loop, as the client's signals
// do.
void spin(const std::function<bool()> &done) {
    while (!done()) {
        // Sleeps until something happens: a polling loop would take a core from the two processes.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

// CPU time of a process's main thread, where each side does all its work, in nanoseconds precision.
double cpuSeconds(qint64 pid) {
    // The first field of schedstat is the time spent on the CPU in nanoseconds: 2500000000 gives
    // 2.5. An unreadable file gives 0.
    QFile stat(QStringLiteral("/proc/%1/schedstat").arg(pid));
    return stat.open(QIODevice::ReadOnly) ? stat.readAll().split(' ').value(0).toDouble() / 1e9 : 0;
}

// The upload's time; also the CPU time each side spent on it (the key's pass left out), which a loaded
// machine changes far less than the time.
double uploadSeconds(const QString &source, const QString &outDir, qint64 size, double *keySeconds,
                     double *clientCpu, double *serverCpu) {
    Child server({"--ws-server", outDir});
    const qint64 self = QCoreApplication::applicationPid();
    KlSslEchoClient client(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server.port)));
    bool connected = false, finished = false;
    QObject::connect(&client, &KlSslEchoClient::connected, [&] { connected = true; });
    QObject::connect(&client, &KlSslEchoClient::finish, [&](QString, int) { finished = true; });
    QObject::connect(&client, &KlSslEchoClient::transError,
                     [&](int code, QString) { qFatal("upload failed: %d", code); });
    // Waits for the connection before any timer starts, so the server's start and the handshake
    // are not part of the upload's time.
    spin([&] { return connected; });

    QElapsedTimer keyTimer;
    keyTimer.start();
    const double keyCpuBefore = cpuSeconds(self);
    QFile f(source);
    client.getFileKey(f);
    *keySeconds = static_cast<double>(keyTimer.nsecsElapsed()) / 1e9;
    // Taken off the client's CPU time below, because sendFile makes the key again. The returned
    // wall time still includes that pass.
    const double keyCpu = cpuSeconds(self) - keyCpuBefore;

    QElapsedTimer timer;
    timer.start();
    const double clientBefore = cpuSeconds(self);
    const double serverBefore = cpuSeconds(server.process.processId());
    client.sendFile(source, QStringLiteral("bench.kldlpv4"), kToken);
    spin([&] { return finished; });
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    *clientCpu = cpuSeconds(self) - clientBefore - keyCpu;
    *serverCpu = cpuSeconds(server.process.processId()) - serverBefore;
    if (QFile(outDir + "/bench.kldlpv4").size() != size) {
        qFatal("upload incomplete");
    }
    return seconds;
}

// Times the copy from connect until the receiver has closed; starting the child and opening the
// source come before the timer.
double rawTcpSeconds(const QString &source, const QString &target, qint64 size) {
    Child receiver({"--raw-server", target});
    const int in = open(source.toLocal8Bit().constData(), O_RDONLY);
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(receiver.port);
    std::vector<char> buffer(kCopyBytes);
    QElapsedTimer timer;
    timer.start();
    if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        qFatal("raw connect failed");
    }
    ssize_t n = 0;
    while ((n = read(in, buffer.data(), buffer.size())) > 0) {
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = send(s, buffer.data() + done, static_cast<size_t>(n - done), 0);
            if (w <= 0) {
                qFatal("raw send failed");
            }
            done += w;
        }
    }
    // Closes only the sending direction: the receiver's recv then returns 0, while this side can
    // still wait below for the receiver to close.
    shutdown(s, SHUT_WR);
    char c;
    while (recv(s, &c, 1, 0) > 0) {
    }
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    close(s);
    close(in);
    if (QFile(target).size() != size) {
        qFatal("raw copy incomplete");
    }
    return seconds;
}

// The folder and the two source files are made once per process.
QTemporaryDir &benchDir() {
    const char *base = std::getenv("TESSARON_BENCH_DIR");
    // Static, so the folder is chosen on the first call and deleted with its contents at exit. The
    // temporary strings behind the base pointer live until this initialisation is complete.
    static QTemporaryDir dir(QString::fromLocal8Bit(base ? base : qPrintable(QDir::tempPath())) +
                             "/upload-bench-XXXXXX");
    return dir;
}

QString sourceFile(bool sliced) {
    const QString path = benchDir().filePath(sliced ? "sliced.kldlpv4" : "png.bin");
    if (!QFile::exists(path)) {
        if (sliced) {
            writeSliced(path, benchBytes());
        } else {
            writeIncompressible(path, benchBytes());
        }
    }
    return path;
}

// Each iteration runs the upload and then the raw copy of the same source, so both meet a similar
// machine load. Only the upload counts as the iteration's time.
void BM_UploadVsRawTcp(benchmark::State &state, bool sliced) {
    const QString source = sourceFile(sliced);
    QTemporaryDir &dir = benchDir();
    const qint64 size = QFile(source).size();
    const QString outDir = dir.filePath("out");
    QDir().mkpath(outDir);
    double wsTotal = 0, tcpTotal = 0, keyTotal = 0, clientCpuTotal = 0, serverCpuTotal = 0;
    for (auto _ : state) {
        double key = 0, clientCpu = 0, serverCpu = 0;
        const double ws = uploadSeconds(source, outDir, size, &key, &clientCpu, &serverCpu);
        wsTotal += ws;
        keyTotal += key;
        clientCpuTotal += clientCpu;
        serverCpuTotal += serverCpu;
        tcpTotal += rawTcpSeconds(source, dir.filePath("raw.bin"), size);
        // Both copies are removed so that the next round starts without a finished file in place,
        // and the size checks cannot pass on an old one.
        QFile::remove(outDir + "/bench.kldlpv4");
        QFile::remove(dir.filePath("raw.bin"));
        state.SetIterationTime(ws);
    }
    const double mib = static_cast<double>(size) / 1048576.0 * static_cast<double>(state.iterations());
    state.counters["upload_MiBps"] = mib / wsTotal;
    state.counters["rawtcp_MiBps"] = mib / tcpTotal;
    state.counters["upload_to_raw"] = tcpTotal / wsTotal;
    // With a raw copy of 0.2 s and an upload of 0.5 s, 0.1 s of it for the key, the ratio is 0.4
    // with the key and 0.5 without.
    state.counters["upload_to_raw_no_key"] = tcpTotal / (wsTotal - keyTotal);
    state.counters["key_s"] = keyTotal / static_cast<double>(state.iterations());
    state.counters["client_cpu_s"] = clientCpuTotal / static_cast<double>(state.iterations());
    state.counters["server_cpu_s"] = serverCpuTotal / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(size) * state.iterations());
}
// One iteration per repetition means one upload and one raw copy; the spread comes from the number
// of repetitions. The last argument selects the source file.
BENCHMARK_CAPTURE(BM_UploadVsRawTcp, png, false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime()
    ->Apply([](benchmark::internal::Benchmark *b) { benchsupport::withMinAndMedian(b); });
BENCHMARK_CAPTURE(BM_UploadVsRawTcp, sliced, true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime()
    ->Apply([](benchmark::internal::Benchmark *b) { benchsupport::withMinAndMedian(b); });

}  // namespace

// One program in three roles. The server roles are tested before the benchmark library reads the
// arguments, and the application object comes first because the children's path and the server's
// event loop depend on it.
int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--ws-server") == 0) {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        return runWsServer(QString::fromLocal8Bit(argv[2]));
    }
    if (argc == 3 && std::strcmp(argv[1], "--raw-server") == 0) {
        return runRawServer(QString::fromLocal8Bit(argv[2]));
    }
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
