// The time-lapse recorder at the printer's own pace (a 5 ms capture pass), with this program reading the
// capture pipe in place of the capture program (a stand-in that only answers "start" and "stop"):
// - FrameDelay: from the print loop setting bDelayLightOver to "klVideoCapCmd=capOne" readable in the pipe,
//   one iteration per layer of a long print (layers past 530 get a frame each); the flag is set at a random
//   point of the recorder's pass, as the board's reports fall. Counters "median_ms" and "worst_ms".
// - RecorderCpu: the process's CPU time (getrusage) while the recorder waits in its capture loop and this
//   thread sleeps, as a share of one core: "cpu_percent".
//
//   timelapse_recorder_bench
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "print/printfiledata.h"
#include "config/printparamater.h"
#include "qtbenchmain.h"
#include "timelapse/klvideocapture.h"
#include "waituntil.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long the recorder may take to enter or leave its capture loop.
constexpr int kRecorderWaitMs = 6000;

// A device root with the stand-in and the camera, the pipe held open for reading, and a recorder in its capture
// loop on a print of many layers. Ends the recorder when destroyed.
class Recording {
public:
    Recording() {
        const QString root = m_dir.path();
        qputenv("TESSARON_ROOT", root.toUtf8());
        QDir().mkpath(root + "/usr/bin");
        QDir().mkpath(root + "/dev");
        QDir().mkpath(root + "/tmp");
        QDir().mkpath(root + "/mnt/UDISK");
        QFile program(root + VIDEO_CAPTURE_PROGRAM);
        m_ok = program.open(QIODevice::WriteOnly) && program.write("#!/bin/sh\nexit 0\n") > 0;
        program.close();
        program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile camera(root + VIDEO_CAMERA_DEVICE);
        m_ok = m_ok && camera.open(QIODevice::WriteOnly);
        const QByteArray fifo = QFile::encodeName(root + VIDEO_CAPTURE_FIFO);
        m_ok = m_ok && ::mkfifo(fifo.constData(), 0600) == 0;
        m_fifo = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        m_ok = m_ok && m_fifo >= 0;

        VideoCaptureTiming t;  // the printer's pass; only the preparation is cut short
        t.preparePollMs = 2;
        t.cameraPasses = 3;
        t.startSettleMs = 0;
        t.startWaitMs = 50;
        setVideoCaptureTiming(t);
        editPrintParamater([](PrintParamater &p) {
            p.DelayPhotographySwitch = true;
            p.DelayPhotographyLayers = 1;
        });
        g_printStatus = 1;
        g_video_pthread_eixt = false;
        g_KlVideoPara.bDelayLightOver = false;
        g_KlVideoPara.bDoMoveUp = false;
        g_KlVideoPara.nTotalLayer = 1000000;
        g_KlVideoPara.nCurLayer = -1;
        if (m_ok) {
            start_videoCaptrue_task();
            m_ok = waitUntil([] { return g_KlVideoPara.nCurLayer == 0; }, kRecorderWaitMs);
        }
    }
    ~Recording() {
        g_printStatus = 4;
        waitUntil([] { return !videoCaptrue_running; }, kRecorderWaitMs);
        if (m_fifo >= 0) {
            ::close(m_fifo);
        }
        setVideoCaptureTiming(VideoCaptureTiming());
        qunsetenv("TESSARON_ROOT");
    }
    bool ok() const { return m_ok; }
    QByteArray lastRead() const { return m_lastRead; }

    // Reads the pipe until a whole command came or a second passed.
    bool readCommand() {
        char buffer[64];
        size_t got = 0;
        const size_t want = sizeof("klVideoCapCmd=capOne") - 1;
        const auto limit = Clock::now() + std::chrono::seconds(1);
        while (got < want && Clock::now() < limit) {
            pollfd p{m_fifo, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                const ssize_t n = ::read(m_fifo, buffer + got, sizeof(buffer) - got);
                got += n > 0 ? static_cast<size_t>(n) : 0;
            }
        }
        m_lastRead = QByteArray(buffer, static_cast<int>(got));
        return got == want;
    }

private:
    QTemporaryDir m_dir;
    int m_fifo = -1;
    bool m_ok = false;
    QByteArray m_lastRead;
};

void FrameDelay(benchmark::State &state) {
    Recording recording;
    if (!recording.ok()) {
        state.SkipWithError("no recorder");
        return;
    }
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> offsetUs(0, 5000);
    std::vector<double> delays;
    int layer = 530;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::microseconds(offsetUs(rng)));
        g_KlVideoPara.nCurLayer = ++layer;
        const auto set = Clock::now();
        g_KlVideoPara.bDelayLightOver = true;
        if (!recording.readCommand()) {
            static std::string why;
            why = "no capOne in the pipe at layer " + std::to_string(layer) + ": '" + recording.lastRead().toStdString() + "'";
            state.SkipWithError(why.c_str());
            return;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - set).count();
        state.SetIterationTime(seconds);
        delays.push_back(seconds * 1000);
        // The recorder clears the flag just after the command: the next layer's report comes after that.
        while (g_KlVideoPara.bDelayLightOver) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    std::sort(delays.begin(), delays.end());
    state.counters["median_ms"] = delays[delays.size() / 2];
    state.counters["worst_ms"] = delays.back();
}
BENCHMARK(FrameDelay)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMillisecond);

double cpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void RecorderCpu(benchmark::State &state) {
    Recording recording;
    if (!recording.ok()) {
        state.SkipWithError("no recorder");
        return;
    }
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        const double before = cpuSeconds();
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        cpu += cpuSeconds() - before;
        wall += std::chrono::duration<double>(Clock::now() - start).count();
    }
    state.counters["cpu_percent"] = wall > 0 ? 100 * cpu / wall : 0;
}
BENCHMARK(RecorderCpu)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

TESSARON_QT_BENCHMARK_MAIN();
