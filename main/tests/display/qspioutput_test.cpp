// The exposure output on the QSPI panel, read through the recording stand-in of the QSPI display output.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/clearbuf.h"
#include "display/klrgbdatasendfb.h"
#include "display/klyuvdatasendqspi.h"
#include "config/klparsefilemanager.h"
#include "motion/klserialmanager.h"
#include "motionboardsim.h"
#include "config/printparamater.h"
#include "qspidisp.h"
#include "tempdevroot.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Events = std::vector<std::string>;

// A clear image of n bytes put into the shared buffer; the bytes are returned for comparison.
Bytes shareClearImage(size_t n, unsigned char seed) {
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<unsigned char>(seed + i * 7);
    }
    auto *buf = new unsigned char[n];
    std::copy(bytes.begin(), bytes.end(), buf);
    setClearBuf(buf, static_cast<int>(n));
    return bytes;
}

// The events recorded after the first `from`.
Events eventsSince(size_t from) {
    const Events all = qspidisp::record().events;
    return Events(all.begin() + static_cast<long>(std::min(from, all.size())), all.end());
}

class QspiOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        KLParseFileManager::getInstance()->clear();
        KLParseFileManager::getInstance()->setBoolValueToTorveMachine("IsDspCommunicate", false);
        setClearBuf(nullptr, 0);
        qspidisp::reset();
    }
    void TearDown() override {
        setPrinterSerial(nullptr);
        setClearBuf(nullptr, 0);
        qspidisp::reset();
        KLParseFileManager::getInstance()->clear();
        g_printParamater = PrintParamater();
    }

    TempDeviceRoot root;
};

TEST_F(QspiOutputTest, ClearImageIsTheSharedBuffer) {
    const Bytes first = shareClearImage(300, 1);
    const unsigned char *shared = g_clearBuf;
    KLYuvDataSendQspi output;
    ASSERT_TRUE(output.hasPort());
    EXPECT_EQ(qspidisp::record().events, (Events{"create", "init rle=1 rotation=0"}));

    ASSERT_TRUE(output.sendData(nullptr, 0, true));
    EXPECT_EQ(eventsSince(2), (Events{"photo 300", "enable"}));
    EXPECT_EQ(qspidisp::record().photos.back(), first);
    // Shown, not handed over: the shared image stays where it was.
    EXPECT_EQ(g_clearBuf, shared);
    EXPECT_EQ(g_clearBufCount, 300);

    // A replaced image (the old one released) is what the next clear screen shows, even before the output
    // is told of the change.
    const Bytes second = shareClearImage(120, 9);
    ASSERT_TRUE(output.sendData(nullptr, 0, true));
    EXPECT_EQ(qspidisp::record().photos.back(), second);

    // Without an image nothing is shown.
    setClearBuf(nullptr, 0);
    EXPECT_FALSE(output.writerClearImage());
    const size_t before = qspidisp::record().events.size();
    EXPECT_FALSE(output.sendData(nullptr, 0, true));
    EXPECT_EQ(eventsSince(before), Events{});
}

TEST_F(QspiOutputTest, LayerIsSentAndTheOutputEnabled) {
    KLYuvDataSendQspi output;
    const Bytes layer = {9, 8, 7, 6, 5, 4, 3, 2};
    Bytes data = layer;
    ASSERT_TRUE(output.sendData(data.data(), static_cast<int>(data.size()), false));
    EXPECT_TRUE(output.setOutPortEable(0));
    EXPECT_TRUE(output.setOutPortEable(5));
    EXPECT_EQ(eventsSince(2), (Events{"photo 8", "enable", "disable", "enable"}));
    EXPECT_EQ(qspidisp::record().photos, std::vector<Bytes>{layer});
}

TEST_F(QspiOutputTest, TerminateReleasesTheOutput) {
    const int live = qspidisp::record().livePorts;
    {
        KLYuvDataSendQspi output;
        EXPECT_EQ(qspidisp::record().livePorts, live + 1);
        output.Terminate(0);
        EXPECT_FALSE(output.hasPort());
        EXPECT_EQ(eventsSince(2), (Events{"disable", "deinit", "destroy"}));
        EXPECT_EQ(qspidisp::record().livePorts, live);

        unsigned char px[4] = {1, 2, 3, 4};
        EXPECT_FALSE(output.sendData(px, 4, false));
        EXPECT_FALSE(output.setOutPortEable(1));
    }
    // Released once: the destructor finds nothing left to release.
    EXPECT_EQ(eventsSince(2), (Events{"disable", "deinit", "destroy"}));
    EXPECT_EQ(qspidisp::record().livePorts, live);
}

TEST_F(QspiOutputTest, OutputThatCannotBeBroughtUp) {
    struct Case {
        const char *name;
        qspidisp::Failure failure;
        Events events;
    } cases[] = {
        {"not created", qspidisp::Failure::Create, {"create refused"}},
        {"init refused", qspidisp::Failure::Init, {"create", "init rle=1 rotation=0 refused", "destroy"}},
    };
    shareClearImage(16, 3);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qspidisp::reset();
        qspidisp::setFailure(c.failure);
        const int live = qspidisp::record().livePorts;
        KLYuvDataSendQspi output;
        EXPECT_FALSE(output.hasPort());
        EXPECT_EQ(qspidisp::record().livePorts, live);
        EXPECT_FALSE(output.sendData(nullptr, 0, true));
        EXPECT_FALSE(output.setOutPortEable(1));
        output.Terminate(0);
        EXPECT_EQ(qspidisp::record().events, c.events);
    }
}

TEST_F(QspiOutputTest, LightCommandsSendTheDefaultCurrentOncePerProcess) {
    SimBoard board;
    REQUIRE_SIM(board);
    setPrinterSerial(std::make_shared<KLSerialControl>(board.pty(), 115200));
    KLParseFileManager::getInstance()->setIntValueToTorveMachine("MaxCurrent", 150);
    const Bytes clear = shareClearImage(64, 5);
    KLYuvDataSendQspi::resetFirstLight();
    KLRGBDataSendFb::resetFirstLight();

    KLYuvDataSendQspi output;
    output.openLight(false);
    output.openLight(true);
    output.setlightIntensity(120);
    output.closeLight();
    // One mark for every sender: neither a second output of the kind nor the frame-buffer output sends the
    // default again, and the current set on purpose stays.
    KLYuvDataSendQspi second;
    second.openLight(false);
    KLRGBDataSendFb fb;
    fb.openLight(false);
    EXPECT_EQ(board.frames(), (QStringList{"M355 P1 C150", "M42 P2 M1 S0", "M355 P1 C120", "M42 P2 M1 S1"}));
    EXPECT_EQ(qspidisp::record().photos, std::vector<Bytes>{clear});
    EXPECT_EQ(eventsSince(2), (Events{"photo 64", "enable", "enable", "disable", "create", "init rle=1 rotation=0"}));
}

}  // namespace
