// The texts of the print progress screens, with the worked examples of the print screens, and the poll's
// take of the print record.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "klWidgets/printformats.h"
#include "klWidgets/printuipoll.h"
#include "print/klprintstatus.h"

namespace {

TEST(PrintFormatsTest, ValuesReadAsTheProgressScreensShowThem) {
    // `shown` is already the finished text, since the function is called while the table is built;
    // the loop only compares.
    struct Case {
        QString shown;
        std::string expected;
    };
    using namespace printformat;
    // Thickness keeps two decimals and shows a third only when needed. Remaining time comes in
    // milliseconds, used time in seconds, and the flag picks the compact form. Seconds are cut
    // off, not rounded: 3723000 ms is 1 h 2 min 3 s and reads "01 h 02 m", and 123 h 59 min 30 s
    // stays at 59. Hours are padded to two digits but may grow to three.
    const Case cases[] = {
        {thickness(0.05f), "0.05mm"},
        {thickness(0.025f), "0.025mm"},
        {thickness(0.1f), "0.10mm"},
        {layers(150, 300), "150/300"},
        {layers(0, 0), "0/0"},
        {volume(12.5f), "12.50ml"},
        {volume(0.0f), "0.00ml"},
        {remainingTime(3723000, false), "01 h 02 m"},
        {remainingTime(0, false), "00 h 00 m"},
        {remainingTime(360000000, false), "100 h 00 m"},
        {remainingTime(65 * 60 * 1000, false), "01 h 05 m"},
        {remainingTime((123 * 3600 + 59 * 60 + 30) * 1000.0, false), "123 h 59 m"},
        {remainingTime(3723000, true), "01h02m"},
        {usedTime(7260), "02h01m"},
        {usedTime(0), "00h00m"},
        {percentage(1, 3), "33.3%"},
        {percentage(150, 300), "50.0%"},
        {percentage(0, 300), "0.0%"},
        {percentage(3, 3), "100.0%"},
        // A layer before the layer count is known: no division by zero.
        {percentage(5, 0), "0.0%"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.shown.toStdString(), c.expected);
    }
}

TEST(PrintFormatsTest, TheBarFollowsTheLayersAndStaysAtZeroWithoutALayerCount) {
    struct Case {
        int current, total, bar;
    };
    // The bar takes whole percent, cut off: 1 of 3 gives 33. A total of 0 gives 0 even when the
    // current layer is already 5.
    const Case cases[] = {{150, 300, 50}, {1, 3, 33}, {0, 300, 0}, {300, 300, 100}, {5, 0, 0}, {0, 0, 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(printformat::barValue(c.current, c.total), c.bar) << c.current << "/" << c.total;
    }
}

// The print record is a singleton shared by the whole test program, so it is cleared before and
// after each test; a raised mark left behind would show up in the next one.
class PrintUiPollTest : public ::testing::Test {
protected:
    void SetUp() override { KLPrintStatus::getInstance()->initPrintUiStateData(); }
    void TearDown() override { KLPrintStatus::getInstance()->initPrintUiStateData(); }
};

TEST_F(PrintUiPollTest, ATickTakesEachRaisedValueOnceAndLeavesAlarmsWhoseSwitchIsOff) {
    KLPrintStatus *record = KLPrintStatus::getInstance();
    record->setErrorMessage("vat empty");
    record->setCurrentLayer(7);
    record->setTotalVolume(40.0f);
    record->setUsedVolume(12.5f);
    record->setRemainingTime(3723000);
    record->setPrintStatus(5);
    record->setParseSucceeded(true);
    record->setLiquidStatus(true, "test");
    record->setTempCheckStatus(true);
    record->setFeedBackTimeout(true);

    // Only the temperature switch is turned on. The liquid and feedback switches keep their
    // default, off, though both alarms were raised above.
    printui::AlarmSwitches switches;
    switches.temperature = true;
    const printui::Changes c = printui::take(switches);
    EXPECT_TRUE(c.error);
    EXPECT_EQ(c.errorMessage, "vat empty");
    EXPECT_TRUE(c.layer);
    EXPECT_EQ(c.currentLayer, 7);
    EXPECT_TRUE(c.totalVolume && c.usedVolume);
    EXPECT_EQ(c.totalVolumeMl, 40.0f);
    EXPECT_EQ(c.usedVolumeMl, 12.5f);
    EXPECT_TRUE(c.remainingTime);
    EXPECT_EQ(c.remainingMs, 3723000);
    EXPECT_TRUE(c.status);
    EXPECT_EQ(c.printStatus, 5);
    EXPECT_TRUE(c.parseSucceeded);
    EXPECT_TRUE(c.tempAlarm);
    EXPECT_FALSE(c.liquidAlarm);
    EXPECT_FALSE(c.feedBackAlarm);

    // Looks at the record without taking from it. The marks that were taken are down, while the
    // two alarms with their switch off are still raised, not lost.
    const PrintUiStateData left = record->getPrintUiStateData();
    EXPECT_FALSE(left.errorChanged || left.layerChanged || left.usedVolumeChanged || left.totalVolumeChanged ||
                 left.remainingTimeChanged || left.statusChanged || left.parseSucceeded || left.tempCheckStatus);
    EXPECT_TRUE(left.liquidStatus);
    EXPECT_TRUE(left.feedBackTimeout);

    const printui::Changes again = printui::take(switches);
    EXPECT_FALSE(again.error || again.layer || again.status || again.parseSucceeded || again.tempAlarm);

    // The parse result is handled once per job: taking it marked it, a second report is not taken.
    EXPECT_TRUE(printui::parseResultShown());
    // Raised again within the same job, the parse result is held back by the mark from the first
    // take. Only clearing the record for a new job lifts that mark; it can also be set directly,
    // without a take.
    record->setParseSucceeded(true);
    EXPECT_FALSE(printui::take(switches).parseSucceeded);
    record->initPrintUiStateData();
    EXPECT_FALSE(printui::parseResultShown());
    printui::setParseResultShown();
    EXPECT_TRUE(printui::parseResultShown());
}

// A job thread writes while the screen's timer takes: every layer taken is one that was written, in order,
// and the last one is not lost. Run under ThreadSanitizer by hand.
TEST_F(PrintUiPollTest, TakingWhileAJobThreadWritesLosesNoLastValueAndTearsNoText) {
    KLPrintStatus *record = KLPrintStatus::getInstance();
    // A constant known at compile time, so the thread's lambda can use it without capturing it.
    // The text checks below spell out 3000 and have to change along with it.
    const int layers = 3000;
    std::atomic<bool> done{false};
    std::thread job([record, &done] {
        for (int i = 1; i <= layers; ++i) {
            // Text and layer are written in two separate calls, so a tick may get the text of
            // layer i before its number. The checks therefore never compare the two with each
            // other.
            record->setErrorMessage(QString("layer %1 of %2").arg(i).arg(layers));
            record->setCurrentLayer(static_cast<float>(i));
        }
        done = true;
    });
    int last = 0;
    QString lastText;
    const auto tick = [&] {
        const printui::Changes c = printui::take(printui::AlarmSwitches());
        if (c.layer) {
            // Strictly greater: a layer taken twice or out of order fails. Gaps are allowed, since
            // the thread may write several layers between two ticks.
            EXPECT_GT(c.currentLayer, last);
            last = c.currentLayer;
        }
        // A text mixed from two writes would be likely to lose its beginning or its end, so both
        // are checked.
        if (c.error) {
            EXPECT_TRUE(c.errorMessage.startsWith("layer ") && c.errorMessage.endsWith(" of 3000"))
                << c.errorMessage.toStdString();
            lastText = c.errorMessage;
        }
    };
    while (!done) {
        tick();
        std::this_thread::yield();
    }
    job.join();
    // This last take is needed: the thread may write its final values after the loop's last tick
    // and before the loop sees `done`. After the join nothing more is written, so layer 3000 must
    // have arrived.
    tick();
    EXPECT_EQ(last, layers);
    EXPECT_EQ(lastText, "layer 3000 of 3000");
}

}  // namespace
