#include "testsupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QJsonDocument>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

#include "print/machineclaim.h"
#include "kldlpv4/kldlpv4write.h"
#include "spawnedchild.h"

QJsonObject readIniIndependently(const QString &hostPath) {
    QTemporaryDir dir;
    const std::string errFile = dir.filePath("err").toStdString();
    SpawnedChild p;
    EXPECT_TRUE(p.start({TESSARON_PYTHON, std::string(TESSARON_TEST_TOOLS) + "/ini_dump.py", hostPath.toStdString()},
                        errFile))
        << p.error();
    const std::string out = p.readAll(30000);
    p.waitFinished(30000);
    QFile err(QString::fromStdString(errFile));
    err.open(QIODevice::ReadOnly);
    EXPECT_EQ(p.exitCode(), 0) << err.readAll().toStdString();
    return QJsonDocument::fromJson(QByteArray::fromStdString(out)).object();
}

std::string maskFile(uint32_t rows, uint32_t cols, const std::vector<unsigned char> &cells) {
    std::string s(20, '\0');
    for (uint32_t v : {rows, cols}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            s.push_back(static_cast<char>(v >> shift));
        }
    }
    s.append(cells.begin(), cells.end());
    return s;
}

namespace {

using Bytes = std::vector<unsigned char>;

Bytes layerImage(int width, int height, int layer) {
    Bytes gray(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int band = (x + 2 * y + 3 * layer) % 7;
            gray[static_cast<size_t>(y) * width + x] =
                band < 3 ? 255 : (band == 3 ? static_cast<unsigned char>(x * 9 + layer * 17 + 1) : 0);
        }
    }
    return gray;
}

Bytes previewRgb(unsigned w, unsigned h, unsigned seed) {
    Bytes rgb(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < rgb.size(); ++i) {
        rgb[i] = static_cast<unsigned char>((i * 29 + seed * 71) & 0xF8);
    }
    return rgb;
}

}  // namespace

void writeJobFile(const std::string &path, const JobFile &s) {
    using namespace KLDLPV4;
    KLDLPV4Write writer;
    ASSERT_EQ(writer.openDlpFile(path, false), 0);
    auto header = writer.headerSettings();
    header->m_Tag = v4Tag;
    header->m_MachineName = s.name;
    header->m_ResolutionX = static_cast<unsigned short>(s.width);
    header->m_ResolutionY = static_cast<unsigned short>(s.height);
    header->m_BedSizeX = 120.5f;
    header->m_BedSizeY = 68.25f;
    header->m_LayerHeight = s.layerHeight;
    const size_t count = s.layers.empty() ? s.centroids.size() : s.layers.size();
    header->m_LayerCount = static_cast<unsigned>(count);
    header->m_PrintTime = 1234;
    header->m_LightPwm = 255;
    header->m_BottomLightPwm = 200;
    for (unsigned i = 0; i < 2; ++i) {
        auto preview = std::make_shared<PreView>();
        preview->m_ResolutionX = s.previewWidth + i;
        preview->m_ResolutionY = s.previewHeight;
        const Bytes rgb = previewRgb(preview->m_ResolutionX, s.previewHeight, i + s.previewSeed);
        const std::vector<unsigned char> code = PreView::encodeImg(rgb.data(), static_cast<unsigned>(rgb.size()));
        preview->m_ImageLength = static_cast<unsigned>(code.size());
        preview->m_ImageData = code;
        writer.preViews().push_back(preview);
    }
    auto p = writer.printParameters();
    p->m_BottomLiftHeight = 6;
    p->m_BottomLiftSpeed = 60;
    p->m_LiftHeight = s.liftHeight;
    p->m_LiftSpeed = s.liftSpeed;
    p->m_RetractSpeed = 150;
    p->m_VolumeMl = s.volume;
    p->m_LightOffDelay = s.lightOffDelay;
    p->m_BottomLayerCount = s.bottomLayers;
    p->m_ExposureTime = s.exposure;
    p->m_BottomExposureTime = s.bottomExposure;
    for (size_t i = 0; i < count; ++i) {
        const Bytes gray = !s.layers.empty() ? s.layers[i]
                           : s.patterned     ? layerImage(s.width, s.height, static_cast<int>(i))
                                             : Bytes(static_cast<size_t>(s.width) * s.height, 0);
        auto entry = std::make_shared<LayerDef>();
        entry->m_Data = LayerDef::encodeCtbImage(gray.data(), static_cast<unsigned>(gray.size()), 0, static_cast<unsigned>(i));
        entry->m_DataSize = static_cast<unsigned>(entry->m_Data.size()) + LayerDefEx::size();
        entry->m_AreaFigure = i < s.centroids.size() ? s.centroids[i] : 0;
        entry->m_LayerArea = 2000 * static_cast<unsigned>(i + 1);  // thousandths of mm^2
        writer.layerDef().push_back(entry);
        writer.layerDefEx().push_back(std::make_shared<LayerDefEx>());
    }
    ASSERT_EQ(writer.encode(""), 0);
}

// The screen tests bring their own main.
#ifndef TESSARON_TESTSUPPORT_NO_MAIN
#if defined(__SANITIZE_THREAD__)
#define TESSARON_TEST_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TESSARON_TEST_UNDER_TSAN 1
#endif
#endif
#ifdef TESSARON_TEST_UNDER_TSAN
constexpr bool underThreadSanitizer = true;
#else
constexpr bool underThreadSanitizer = false;
#endif

// Qt's network stack starts a thread of its own at its first use (the bearer thread) and hands data between
// it and the first user inside Qt, where the thread sanitizer sees none of its locks. Started here, on the
// main thread before any test, so that no test's thread is the one that starts it. The manager is made one
// call further down, so that a report of this start-up names warmUpQtNetwork as where the call into Qt was made.
__attribute__((noinline)) static void makeNetworkManager() { QNetworkAccessManager manager; }
__attribute__((noinline)) static void warmUpQtNetwork() {
    makeNetworkManager();
    QCoreApplication::processEvents();
}

int main(int argc, char **argv) {
    if (underThreadSanitizer) {
        // Qt's own event loop rather than GLib's: its wake-ups between threads are then named frames of Qt
        // that tests/tsan.supp can list one by one.
        qputenv("QT_NO_GLIB", "1");
    }
    QCoreApplication app(argc, argv);
    if (underThreadSanitizer) {
        // No Qt plugin: the tests need none, and the network bearer plugins would start the system bus
        // connection's thread, whose registrations race every other thread's inside Qt.
        QCoreApplication::setLibraryPaths({});
    }
    // Not while the tests are only listed: that run has no suppressions.
    bool listing = false;
    for (int i = 1; i < argc; ++i) {
        listing = listing || std::string(argv[i]) == "--gtest_list_tests";
    }
    if (!listing) {
        warmUpQtNetwork();
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
#endif

void holdMachineForTests(int busy) {
    resetMachineClaimForTests();
    const BusyState state = busyStateOf(busy);
    const MachineOwner owner = [state] {
        switch (state) {
        case BusyState::Printing: return MachineOwner::Print;
        case BusyState::Leveling:
        case BusyState::ToZero: return MachineOwner::Motion;
        case BusyState::ClearScreen: return MachineOwner::ClearScreen;
        case BusyState::Upgrade: return MachineOwner::Upgrade;
        case BusyState::LightOn: return MachineOwner::Light;
        default: return MachineOwner::LanTransfer;
        }
    }();
    if (!isIdle(state)) {
        ASSERT_TRUE(claimMachine(owner, state, BusyReport::ByCaller)) << busy;
    }
}
