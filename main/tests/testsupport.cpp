/*
 * Makes the inputs that controller tests start from and gives them a second way to read an INI
 * file. Mask and job files are built from formulas rather than stored samples, so the same
 * arguments give the same pixels each time. The job file and the machine record take their panel
 * size from the same JobFile, which is how a test keeps the two in step. The machine claim and the
 * record are shared by the whole process, so their helpers clear the old state before setting the
 * new.
 */
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <utility>

#include "config/klparsefilemanager.h"
#include "print/machineclaim.h"
#include "kldlpv4/kldlpv4write.h"
#include "spawnedchild.h"

// Failures here are expectations, not assertions, so the function goes on to its return; output
// that is no JSON object comes back as an empty object.
QJsonObject readIniIndependently(const QString &hostPath) {
    QTemporaryDir dir;
    // The error file lives in the temporary folder, which goes when dir leaves scope, so it has to
    // be read before the return.
    const std::string errFile = dir.filePath("err").toStdString();
    SpawnedChild p;
    EXPECT_TRUE(p.start({TESSARON_PYTHON, std::string(TESSARON_TEST_TOOLS) + "/ini_dump.py", hostPath.toStdString()},
                        errFile))
        << p.error();
    // Output is read before the wait: a child with more to print than a pipe holds would otherwise
    // never finish.
    const std::string out = p.readAll(30000);
    p.waitFinished(30000);
    QFile err(QString::fromStdString(errFile));
    err.open(QIODevice::ReadOnly);
    EXPECT_EQ(p.exitCode(), 0) << err.readAll().toStdString();
    return QJsonDocument::fromJson(QByteArray::fromStdString(out)).object();
}

// The header is 28 bytes: 20 zeros and two 4-byte numbers, so 258 rows are written as 0, 0, 1, 2.
// The cells are not checked against rows times columns, which lets a caller build a file whose
// size does not fit its header.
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

// Diagonal stripes seven pixels wide that shift with the layer: bands 0 to 2 are white, 3 is a
// gray, 4 to 6 are black. In row 0 of layer 0, x = 0 to 2 give 255, x = 3 gives 3 * 9 + 1 = 28 and
// x = 4 to 6 give 0. The gray wraps at 256, so x = 45 there gives 406 - 256 = 150.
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

// The mask clears the low three bits, so each byte is a multiple of 8: with seed 0, byte 1 is 29 &
// 0xF8 = 24.
Bytes previewRgb(unsigned w, unsigned h, unsigned seed) {
    Bytes rgb(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < rgb.size(); ++i) {
        rgb[i] = static_cast<unsigned char>((i * 29 + seed * 71) & 0xF8);
    }
    return rgb;
}

}  // namespace

// The assertions end this function alone; a caller that must not go on without the file has to
// check for a fatal failure itself.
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
    // Given images decide the number of layers, and the centroids do so when there are none. Two
    // images with the six default centroids make two layers.
    const size_t count = s.layers.empty() ? s.centroids.size() : s.layers.size();
    header->m_LayerCount = static_cast<unsigned>(count);
    header->m_PrintTime = 1234;
    header->m_LightPwm = 255;
    header->m_BottomLightPwm = 200;
    for (unsigned i = 0; i < 2; ++i) {
        auto preview = std::make_shared<PreView>();
        preview->m_ResolutionX = s.previewWidth + i;
        preview->m_ResolutionY = s.previewHeight;
        // The width is taken back from the preview, so the pixels fit the wider second picture: by
        // default 6 * 4 * 3 = 72 bytes, then 7 * 4 * 3 = 84. Adding i to the seed makes the two
        // differ in colour as well.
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
        // The size counts the layer's extended record along with its image data, and one such
        // record is added for each layer below. Both lists must grow together, since they are
        // filled index by index.
        entry->m_DataSize = static_cast<unsigned>(entry->m_Data.size()) + LayerDefEx::size();
        entry->m_AreaFigure = i < s.centroids.size() ? s.centroids[i] : 0;
        entry->m_LayerArea = 2000 * static_cast<unsigned>(i + 1);  // thousandths of mm^2
        writer.layerDef().push_back(entry);
        writer.layerDefEx().push_back(std::make_shared<LayerDefEx>());
    }
    ASSERT_EQ(writer.encode(""), 0);
}

// The old claim is dropped first; otherwise a holder left by an earlier call could make the new
// claim fail.
void holdMachineForTests(int busy) {
    resetMachineClaimForTests();
    const BusyState state = busyStateOf(busy);
    // Idle falls to the default as well, but its owner goes unused because the claim below is
    // skipped for it.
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

// The store is a single shared instance, so clearing it keeps values of an earlier test from
// showing through. Only the two resolutions follow s; the rest is fixed, and changing the job's
// lifts or exposures does not change the record.
void seedPrintMachineRecord(const JobFile &s) {
    KLParseFileManager *store = KLParseFileManager::getInstance();
    store->clear();
    const std::vector<std::pair<const char *, int>> ints = {
        {"OriginalResolutionX", s.width}, {"OriginalResolutionY", s.height}, {"LevelHeight", 60},
        {"EleSpeed", 5}, {"PrintHeight", 5}, {"InitExposure", 3}, {"PrintExposure", 20}, {"DelayLight", 1},
        {"BottomExposureNum", 2}, {"MaxMotorSpeed", 10}, {"MaxRiseHeight", 10}, {"HelicalPitch", 4},
        {"AdaptiveBufferSize", 2}, {"MaxCurrent", 80}, {"MinCurrent", 10}};
    for (const auto &kv : ints) {
        store->setIntValueToTorveMachine(kv.first, kv.second);
    }
    // Kept out of the table above because fractions and flags go through setters of their own
    // type.
    store->setDoubleValueToTorveMachine("AdaptiveInitialDistance", 0.0);
    store->setDoubleValueToTorveMachine("AdaptiveCushionHeight", 0.0);
    store->setDoubleValueToTorveMachine("AdaptiveCushionSpeed", 10.0);
    store->setBoolValueToTorveMachine("ExternalMotor", true);
    store->setBoolValueToTorveMachine("IsDspCommunicate", false);
}
