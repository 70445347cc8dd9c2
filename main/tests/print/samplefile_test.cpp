// The sample print file a fresh device root offers: made by kldlptool for each machine of the seed, it passes
// the printer's file check with the seed's machine values and prints to its last layer on the simulator.
#include <gtest/gtest.h>

#include <QSettings>
#include <QString>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/cuslangmanager.h"
#include "fbport.h"
#include "kldlptool.h"
#include "klcontroller.h"
#include "config/klparsefilemanager.h"
#include "print/klprintfilekldlpv4.h"
#include "printenginefixture.h"
#include "print/printfiledata.h"
#include "config/printparamater.h"

namespace {

const std::string kSeed = TESSARON_SEED_ROOT;
const std::string kMachineFile = "/usr/bin/Tessaron/torvemachine.ini";

// The machines of the seed: groups of the machine file that have a panel resolution.
std::vector<std::string> seededMachines() {
    QSettings ini(QString::fromStdString(kSeed + kMachineFile), QSettings::IniFormat);
    std::vector<std::string> machines;
    for (const QString &group : ini.childGroups()) {
        if (ini.contains(group + "/OriginalResolutionX")) {
            machines.push_back(group.toStdString());
        }
    }
    return machines;
}

class SampleFileTest : public PrintEngineTest {
protected:
    void SetUp() override {
        PrintEngineTest::SetUp();
        // The seed's program folder: its machine file and translations (not its cloud addresses).
        std::filesystem::copy(kSeed + "/usr/bin/Tessaron", root.path("/usr/bin/Tessaron"),
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
        translation = std::make_unique<QSettings>(
            QString::fromStdString(root.path("/usr/bin/Tessaron/translation/trans_en.ini")), QSettings::IniFormat);
        g_curLangManager = translation.get();
    }
    void TearDown() override {
        g_curLangManager = nullptr;
        PrintEngineTest::TearDown();
    }
    // The store holds what the seed's machine file says of the machine, nothing of the fixture's own.
    void becomeMachine(const std::string &machine) {
        KLParseFileManager *store = KLParseFileManager::getInstance();
        store->clear();
        store->parseTorveMachineFile(QString::fromStdString(machine));
        creatPrintParamaterFromFile();
    }
    std::unique_ptr<QSettings> translation;
};

TEST_F(SampleFileTest, EachSeededMachinesSamplePassesTheCheckAndPrintsToTheLastLayer) {
    const std::vector<std::string> machines = seededMachines();
    ASSERT_GE(machines.size(), 2u);
    root.write("/mnt/UDISK/.keep", "");
    for (const std::string &machine : machines) {
        SCOPED_TRACE(machine);
        becomeMachine(machine);
        const PrintParamater p = readPrintParamater();
        ASSERT_GT(p.OriginalResolutionX, 0);
        const std::string path = file(("sample-" + machine + ".kldlpv4").c_str());
        std::ostringstream out, err;
        ASSERT_EQ(kldlptool::writeSample(root.path(kMachineFile), machine, path, out, err), 0) << err.str();

        {
            KLPrintFileKldlpv4 job(QString::fromStdString(path), p, true);
            ASSERT_TRUE(job.parsePrintFile(QString::fromStdString(path)))
                << readPrintFileData().ErrorMessage.toStdString();
        }
        const PrintFileData checked = readPrintFileData();
        ASSERT_GT(checked.SliceLayerCount, 0u);
        EXPECT_EQ(static_cast<int>(checked.ResolutionX), p.OriginalResolutionX);
        EXPECT_EQ(static_cast<int>(checked.ResolutionY), p.OriginalResolutionY);

        // The panel's frame buffer, as the print job packs three pixels into one.
        ASSERT_TRUE(fbport::createFileFramebuffer(root.path("/dev/fb0"), static_cast<uint32_t>(p.OriginalResolutionX / 3),
                                                  static_cast<uint32_t>(p.OriginalResolutionY), 32));
        auto board = startBoard();
        REQUIRE_SIM(*board);
        g_printStatus = 2;
        ASSERT_TRUE(KLController::selectPrintFile(path, false));
        const int layers = static_cast<int>(checked.SliceLayerCount);
        pumpUntil([&] {
            const std::vector<int> states = publishedStates();
            return !states.empty() && states.back() == 2 && m678(*board).size() == layers;
        }, 60000);
        EXPECT_EQ(m678(*board).size(), layers);
        EXPECT_EQ(g_printStatus.load(), 2);
        EXPECT_EQ(board->badFrames(), 0);
        // The last layer reached the panel, lit.
        const std::string last = dumps->path().toStdString() + "/layer-" + std::to_string(layers - 1) + ".raw";
        std::ifstream shown(last, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(shown)), std::istreambuf_iterator<char>());
        EXPECT_NE(bytes.find_first_not_of('\0'), std::string::npos) << last;
        // The resin counted layer by layer ends near the file's volume.
        const PrintFileData done = readPrintFileData();
        ASSERT_GT(checked.TotalVolume, 0.0f);
        EXPECT_NEAR(done.UsedVolume, checked.TotalVolume, 0.1 * checked.TotalVolume);
        KLController::quitPrint();
        setPrinterSerial(nullptr);
    }
}

}  // namespace
