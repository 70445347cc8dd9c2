// Maintenance counters: start-up check, count-down, due reminders and the page saves.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <thread>
#include <vector>

#include "configtestsupport.h"
#include "logcapture.h"
#include "config/maintainset.h"
#include "config/uiglobals.h"

namespace {

// Puts the maintenance counters through their paces on a JSON file in a temporary device root. A
// test seeds the file with counters(), calls MaintainSet, then compares what stored() parses back
// with defaults() overlaid by with(). Comparing whole objects also shows keys that an operation
// had no business changing. SetUp() takes the shared MaintainSet instance, deletes the counter
// file and lowers g_maintainStatus, because the flag is global and would otherwise carry over from
// one test to the next.
class MaintainSetTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The placeholder brings /device into being, so the start-up check has a folder to create
        // its counter file in.
        root.write("/device/.keep", "");
        set = MaintainSet::getInstance();
        root.remove(MAINTAIN_CONFIG_FILE_PATH);
        g_maintainStatus = false;
    }
    void TearDown() override { g_maintainStatus = false; }

    void counters(const QJsonObject &o) const {
        root.write(MAINTAIN_CONFIG_FILE_PATH, QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString());
    }
    // A new file starts with full counters: for each part the interval, the hours left and the
    // user's interval agree, and the reminders are off.
    static QJsonObject defaults() {
        return QJsonObject{{"releaseFilmTime", 200},      {"airFilterTime", 300},        {"feedSystemTime", 200},
                           {"printScreenTime", 1000},     {"releaseFilmTimeLeft", 200},  {"airFilterTimeLeft", 300},
                           {"feedSystemTimeLeft", 200},   {"printScreenTimeLeft", 1000}, {"userReleaseFilmTime", 200},
                           {"userAirFilterTime", 300},    {"userFeedSystemTime", 200},   {"userPrintScreenTime", 1000},
                           {"maintainEnable", false}};
    }
    // Takes the base by value, so the caller's object stays as it was. insert() replaces an
    // existing key, so the outermost overlay wins when calls are nested.
    static QJsonObject with(QJsonObject o, const QJsonObject &changes) {
        for (auto it = changes.begin(); it != changes.end(); ++it) {
            o.insert(it.key(), it.value());
        }
        return o;
    }
    // Text that does not parse yields an empty object, so a damaged file makes the comparison
    // fail.
    QJsonObject stored() const {
        return QJsonDocument::fromJson(QByteArray::fromStdString(root.read(MAINTAIN_CONFIG_FILE_PATH))).object();
    }

    TempDeviceRoot root;
    // Borrowed from getInstance(); the fixture must not delete it.
    MaintainSet *set = nullptr;
};

TEST_F(MaintainSetTest, StartUpCreatesCompletesAndRaisesTheFlag) {
    set->startUpCheck();
    EXPECT_EQ(stored(), defaults());
    EXPECT_EQ(root.read(MAINTAIN_CONFIG_FILE_PATH).find('\n'), std::string::npos);  // compact, one line
    EXPECT_FALSE(g_maintainStatus);

    root.write(MAINTAIN_CONFIG_FILE_PATH, "{");  // too short to be a file
    set->startUpCheck();
    EXPECT_EQ(stored(), defaults());

    // A file with the three feed-system keys missing: the check has to add them with their
    // defaults and still keep the 150 hours already counted for the release film.
    QJsonObject old = defaults();
    old.remove("feedSystemTime");
    old.remove("feedSystemTimeLeft");
    old.remove("userFeedSystemTime");
    old.insert("releaseFilmTimeLeft", 150);
    counters(old);
    set->startUpCheck();
    EXPECT_EQ(stored(), with(defaults(), {{"releaseFilmTimeLeft", 150}}));
    EXPECT_FALSE(g_maintainStatus);

    struct Case {
        QJsonObject changes;
        bool due;
    };
    // Laid down before the row's own changes, so the last row can switch the reminders off again.
    const QJsonObject on{{"maintainEnable", true}};
    // The limit is under 10 %: 29 of 300 is 9.67 % and due, while 20 of 200 is exactly 10 % and
    // not.
    const Case cases[] = {
        {{{"releaseFilmTimeLeft", 15}}, true},                         // 7 % of 200
        {{{"releaseFilmTimeLeft", 20}}, false},                        // 10 %
        {{{"airFilterTimeLeft", 29}}, true},
        {{{"feedSystemTimeLeft", 0}}, true},
        {{{"printScreenTimeLeft", 0}}, false},                         // the screen is not tested
        {{{"releaseFilmTimeLeft", 0}, {"userReleaseFilmTime", 0}}, false},  // no interval, never due
        // The reminders switched off: a part run out raises nothing.
        {{{"releaseFilmTimeLeft", 0}, {"airFilterTimeLeft", 0}, {"maintainEnable", false}}, false},
    };
    for (const Case &c : cases) {
        // Lowered for each row, so a flag raised by the row before cannot pass for this row's
        // result.
        g_maintainStatus = false;
        counters(with(with(defaults(), on), c.changes));
        set->startUpCheck();
        EXPECT_EQ(g_maintainStatus.load(), c.due) << QJsonDocument(c.changes).toJson().toStdString();
    }
}

TEST_F(MaintainSetTest, CountDownReportsItemsUnderOnePercent) {
    // left names only the counters a row cares about; the others are not compared.
    struct Case {
        QJsonObject start;
        int hours;
        int result;
        QJsonObject left;
    };
    // The result tells which part has run out: release film alone gives 1, air filter alone 2,
    // release film together with feed system 3, none 0. Counters stop at zero, so 2 hours less 3
    // is 0 and not -1. The print screen is not counted down here: its 5 hours are still 5 after 10
    // more.
    const Case cases[] = {
        {{{"airFilterTimeLeft", 2}}, 3, 2, {{"airFilterTimeLeft", 0}, {"releaseFilmTimeLeft", 197}}},
        {{{"releaseFilmTimeLeft", 1}, {"airFilterTimeLeft", 150}, {"feedSystemTimeLeft", 150}}, 3, 1,
         {{"releaseFilmTimeLeft", 0}, {"airFilterTimeLeft", 147}, {"feedSystemTimeLeft", 147}}},
        {{{"releaseFilmTimeLeft", 1}, {"feedSystemTimeLeft", 1}}, 1, 3, {{"feedSystemTimeLeft", 0}}},
        // 5 % left on all three: a reminder for the screens, but not under 1 %.
        {{{"releaseFilmTimeLeft", 13}, {"airFilterTimeLeft", 18}, {"feedSystemTimeLeft", 13}}, 3, 0,
         {{"releaseFilmTimeLeft", 10}, {"airFilterTimeLeft", 15}, {"feedSystemTimeLeft", 10}}},
        {{{"printScreenTimeLeft", 5}}, 10, 0, {{"printScreenTimeLeft", 5}}},
    };
    for (const Case &c : cases) {
        counters(with(defaults(), c.start));
        EXPECT_EQ(set->setMaintainObjToConfigFile(c.hours), c.result);
        const QJsonObject after = stored();
        for (auto it = c.left.begin(); it != c.left.end(); ++it) {
            EXPECT_EQ(after.value(it.key()).toInt(), it.value().toInt()) << it.key().toStdString();
        }
    }
    // The same 10 % limit asked directly with hours left and interval: 10 of 200 is 5 %, 15 of 300
    // is 5 %, 20 of 200 is 10 %. An interval of 0 is never due, so no share is taken of it.
    EXPECT_TRUE(set->getMaintainTipsState(10, 200));
    EXPECT_TRUE(set->getMaintainTipsState(15, 300));
    EXPECT_FALSE(set->getMaintainTipsState(20, 200));
    EXPECT_FALSE(set->getMaintainTipsState(0, 0));

    // An unreadable file is left as it is, and the log names it.
    LogCapture log;
    root.write(MAINTAIN_CONFIG_FILE_PATH, "not json");
    // -1 keeps a failed read apart from 0, which means that nothing is under 1 %.
    EXPECT_EQ(set->setMaintainObjToConfigFile(1), -1);
    EXPECT_EQ(root.read(MAINTAIN_CONFIG_FILE_PATH), "not json");
    EXPECT_TRUE(log.text().contains("maintainCofig.json\" is not readable JSON")) << log.text().toStdString();
}

// Both pages hand over the same record type with all its fields, so each save has to pick out the
// keys of its own page. The record is filled with foreign values on purpose to show any that slip
// through.
TEST_F(MaintainSetTest, PageSavesTouchTheirOwnKeys) {
    counters(defaults());
    MaintainConfigInfo info;
    info.maintainEnable = true;
    info.releaseFilmTimeLeft = 11;
    info.airFilterTimeLeft = 22;
    info.feedSystemTimeLeft = 33;
    info.printScreenTimeLeft = 44;
    // Neither value belongs to the device page: the file must still hold 200 under both keys after
    // this save.
    info.userReleaseFilmTime = 111;
    info.releaseFilmTime = 1;
    set->saveDeviceMaintainPagePara(info);
    EXPECT_EQ(stored(), with(defaults(), {{"maintainEnable", true}, {"releaseFilmTimeLeft", 11},
                                          {"airFilterTimeLeft", 22}, {"feedSystemTimeLeft", 33},
                                          {"printScreenTimeLeft", 44}}));

    // The user page does not own the switch, so the file keeps true although the record now says
    // false.
    info.maintainEnable = false;
    info.userAirFilterTime = 222;
    info.userFeedSystemTime = 333;
    info.userPrintScreenTime = 444;
    set->saveUserMaintainPagePara(info);
    EXPECT_EQ(stored(), with(defaults(), {{"maintainEnable", true}, {"releaseFilmTimeLeft", 11},
                                          {"airFilterTimeLeft", 22}, {"feedSystemTimeLeft", 33},
                                          {"printScreenTimeLeft", 44}, {"userReleaseFilmTime", 111},
                                          {"userAirFilterTime", 222}, {"userFeedSystemTime", 333},
                                          {"userPrintScreenTime", 444}}));

    MaintainConfigInfo read;
    // No counter file here holds -5, so reading 300 afterwards proves the field was really filled.
    read.airFilterTime = -5;
    set->parseMaintainConfigFile(read);
    EXPECT_EQ(read.userPrintScreenTime, 444);
    EXPECT_EQ(read.airFilterTime, 300);
    EXPECT_TRUE(read.maintainEnable);

    // An unparsable file is neither read nor overwritten by a save.
    root.write(MAINTAIN_CONFIG_FILE_PATH, "[");
    MaintainConfigInfo untouched;
    untouched.airFilterTime = -5;
    set->parseMaintainConfigFile(untouched);
    EXPECT_EQ(untouched.airFilterTime, -5);
    set->saveUserMaintainPagePara(info);
    EXPECT_EQ(root.read(MAINTAIN_CONFIG_FILE_PATH), "[");
}

// Each count-down reads, lowers and rewrites the whole file. Four threads with five one-hour calls
// make 20 hours, so 200 must become 180 and 300 become 280; two overlapping calls that read the
// same value would leave more.
TEST_F(MaintainSetTest, ConcurrentCountDownsLoseNoHour) {
    counters(defaults());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this] {
            for (int i = 0; i < 5; ++i) {
                set->setMaintainObjToConfigFile(1);
            }
        });
    }
    // All threads must have finished before the file is read, and before the fixture they use
    // through this goes away.
    for (std::thread &t : threads) {
        t.join();
    }
    EXPECT_EQ(stored().value("releaseFilmTimeLeft").toInt(), 180);
    EXPECT_EQ(stored().value("airFilterTimeLeft").toInt(), 280);
}

}  // namespace
