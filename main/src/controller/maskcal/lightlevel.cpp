// Light-level adjustment: the darkest point, the LED current searches, the per-point grey levels and the
// light-level adjustment mode.
#include <QDebug>
#include <QSettings>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "devroot_qt.h"
#include "config/globalfunc.h"
#include "config/machinestates.h"
#include "maskcal/calsteps.h"
#include "maskcal/lightgrid.h"
#include "maskcal/mengcalstate.h"
#include "maskcal/mengcalibrate.h"
#include "config/printparamater.h"
#include "config/logcategories.h"
#include "config/syncfile.h"

namespace {

const char *const kAdjustFailed = "调节光强失败，请检查光机或屏幕";
// A point whose grey level cannot bring it within the tolerance after this many changes fails the run.
constexpr int kMaxGreyChanges = 20;

enum Judgement { Accept, Miss, MeasureAgain };

// A reading of the grey-level adjustment at the grey level shown: at full grey a point darker than the target is
// taken as it is, unless it is so dark that the reading cannot be right yet.
Judgement judgeReading(unsigned char grey, unsigned light, unsigned target, int tolerance) {
    if (grey == 255 && light < target) {
        return light < 0.6 * target ? MeasureAgain : Accept;
    }
    const long long d = static_cast<long long>(light) - target;
    return d <= tolerance && d >= -tolerance ? Accept : Miss;
}

}  // namespace

bool MengCalibrate::getLightFormSerial(unsigned &row, unsigned &col, unsigned &light) {
    sleepMs(1300);
    maskcal::clearAndSend("ASK_DATA ");
    for (int poll = 1; poll <= 101; ++poll) {
        // A silent fixture takes 101 reads to give up: a stop must not wait for them.
        if (stopRequested()) {
            break;
        }
        sleepMs(20);
        const QString line = maskcal::receive();
        if (!line.isEmpty()) {
            if (recvLightDataDel(line, row, col, light)) {
                return true;
            }
            maskcal::clearAndSend("ASK_DATA ");
        }
        if (poll % 5 == 0) {
            maskcal::clearAndSend("ASK_DATA ");
        }
    }
    stopMengCal(m_record.get());
    return false;
}

bool MengCalibrate::getMinLightValue(unsigned &target, const QString &start) {
    unsigned smallest = 9999999;
    unsigned darkRow = 1;
    unsigned darkCol = 1;
    const unsigned R = m_nRowCount;
    const unsigned C = m_nColumnCount;
    // Reads the point the fixture is at and keeps it when it is the darkest yet; false ends the search.
    const auto measure = [&]() {
        unsigned row = 0, col = 0, light = 0;
        if (!getLightFormSerial(row, col, light)) {
            return false;
        }
        if (light < smallest) {
            smallest = light;
            darkRow = row;
            darkCol = col;
        }
        return !stopIfRequested();
    };
    klLightOff();
    sleepMs(8000);
    klLightOn();
    sleepMs(2000);
    for (unsigned i = 0; i + 1 < C; ++i) {
        if (!measure()) {
            return false;
        }
        maskcal::clearAndSend("NEXT ");
        sleepMs(1000);
    }
    klLightOff();
    const unsigned H = R / 2 >= 1 ? R / 2 - 1 : 0;
    const unsigned skipped = H * C;
    for (unsigned i = 0; i < skipped; ++i) {
        maskcal::clearAndSend("NEXT ");
        sleepMs(2000);
        if (stopIfRequested()) {
            return false;
        }
    }
    klLightOn();
    sleepMs(2000);
    const unsigned after = R > H ? R - H - 1 : 0;
    for (unsigned i = 0; i < after * C; ++i) {
        maskcal::clearAndSend("NEXT ");
        klLightOff();
        sleepMs(1200);
        klLightOn();
        sleepMs(800);
        if (!measure()) {
            return false;
        }
    }
    if (target >= smallest) {
        target = smallest;
        return true;
    }
    klLightOff();
    maskcal::clearAndSend("reboot ");
    sleepMs(1000);
    maskcal::clearAndSend(start.section(" TE", 0, 0) + " FAST" + " X" + QString::number(darkRow) + " Y" + QString::number(darkCol) + " ");
    for (;;) {
        sleepMs(1000);
        if (stopIfRequested()) {
            return false;
        }
        maskcal::clearAndSend("ASK_DATA ");
        sleepMs(30);
        if (!maskcal::receive().isEmpty()) {
            break;
        }
    }
    klLightOn();
    if (adjustDownLightIntensity(smallest, m_maxCurrent, target)) {
        return true;
    }
    klLightOff();
    return false;
}

bool MengCalibrate::adjustDownLightIntensity(unsigned, int current, unsigned target) {
    CurrentSearch search(current);
    for (int tries = 0; tries < 21; ++tries) {
        if (stopIfRequested()) {
            return false;
        }
        setCurrent(search.value());
        sleepMs(2000);
        unsigned row = 0, col = 0, light = 0;
        if (!getLightFormSerial(row, col, light)) {
            return false;
        }
        const CurrentSearch::Outcome next = search.after(static_cast<long long>(light) - target, m_para.iThreshold);
        if (next != CurrentSearch::TryAgain) {
            return next == CurrentSearch::Reached;
        }
    }
    return false;
}

int MengCalibrate::adjustLightIntCmd(unsigned, int current, unsigned target) {
    CurrentSearch search(current);
    for (int tries = 0; tries < 21; ++tries) {
        if (stopIfRequested()) {
            return -1;
        }
        setCurrent(search.value());
        sleepMs(2200);
        // Readings still waiting were taken before the current settled: dropped, and a fresh one asked for.
        maskcal::clearAndSend("ASK_DATA ");
        unsigned light = 0;
        if (!askLightData(light)) {
            return -2;
        }
        const long long d = static_cast<long long>(light) - target;
        if (d < -m_para.iThreshold && search.value() >= m_maxCurrent - 1) {
            return light >= m_para.screenBrighMin ? m_maxCurrent : -4;
        }
        switch (search.after(d, m_para.iThreshold)) {
        case CurrentSearch::Reached:
            return search.value();
        case CurrentSearch::OutOfSteps:
            failRun(kAdjustFailed);
            return d > 0 ? -3 : -4;
        case CurrentSearch::TryAgain:
            break;
        }
    }
    failRun("调节光强超时，校正失败，请检查光机或屏幕");
    return -5;
}

bool MengCalibrate::aroundMoveAdjustLight() {
    const MengCalibratePara &p = m_para;
    klLightOn();
    sleepMs(2000);
    unsigned smallest = 0;
    if (!askLightData(smallest)) {
        return false;
    }
    unsigned darkX = 0;
    unsigned darkY = 0;
    klLightOff();
    sleepMs(800);
    struct Leg {
        unsigned steps;
        float step;
        int direction;
        int motor;
    };
    const Leg legs[] = {{p.nPointsX - 1u, p.fStepX, 0, 1},
                        {p.nPointsY - 1u, p.fStepY, 0, 0},
                        {p.nPointsX - 1u, p.fStepX, 1, 1},
                        {p.nPointsY - 1u, p.fStepY, 1, 0}};
    unsigned x = 0;
    unsigned y = 0;
    for (const Leg &leg : legs) {
        for (unsigned i = 0; i < leg.steps; ++i) {
            unsigned light = 0;
            if (!goOneStepAndGetLight(getMoveCmd(leg.step, p.fMoveSpeed, leg.direction, leg.motor, p.fMoveH), light)) {
                return false;
            }
            (leg.motor == 1 ? x : y) += leg.direction == 0 ? 1 : -1;
            if (light < smallest) {
                smallest = light;
                darkX = x;
                darkY = y;
            }
        }
    }
    maskcal::clearAndSend(getMoveCmd(p.fStepX * darkX, p.fMoveSpeed, 0, 1, p.fMoveH));
    sleepMs(100);
    maskcal::clearAndSend(getMoveCmd(p.fStepY * darkY, p.fMoveSpeed, 0, 0, p.fMoveH));
    if (!waitMotorStatus()) {
        return false;
    }
    if (smallest < p.nBrightTargetIni) {
        m_brightTarget = smallest;
        klLightOff();
        return true;
    }
    m_brightTarget = p.nBrightTargetIni;
    klLightOn();
    const int current = adjustLightIntCmd(smallest, m_maxCurrent, p.nBrightTargetIni);
    klLightOff();
    return current >= 1;
}

// A miss of d at point (row, col): measure again, after the second miss in a row (or from firstChange on)
// with a changed grey level on the panel. False when the point cannot be brought within the tolerance.
bool MengCalibrate::tryGreyAgain(long long d, unsigned row, unsigned col, int &misses) {
    ++misses;
    if (misses < 3) {
        sleepMs(100);
        return true;
    }
    if (++m_greyTries > kMaxGreyChanges) {
        failRun(kAdjustFailed);
        return false;
    }
    const bool hasRowBefore = row != 0;
    const unsigned char before = static_cast<unsigned char>(255 - g_nLigthData.at(row, col + 1));
    m_greyLevel = nextGreyLevel(m_greyLevel, d, m_para.iThreshold, m_para.fGreyStepDivisor, hasRowBefore,
                                    before);
    showGrey(m_greyLevel);
    return true;
}

bool MengCalibrate::adjustGreyLevels(const GreyWalk &walk) {
    const unsigned target = m_brightTarget;
    unsigned accepted = 0;
    int misses = 0;
    m_greyTries = 0;
    if (m_greyLevel != 255) {
        showGrey(m_greyLevel);
    }
    sleepMs(walk.settleMs);
    for (;;) {
        if (stopIfRequested()) {
            return false;
        }
        if (accepted >= m_nDataCount) {
            recv_finish(m_nRowCount, m_nColumnCount);
            return true;
        }
        GreyPoint point;
        const GreyRead got = walk.read(point);
        if (got == GreyRead::GiveUp) {
            return false;
        }
        const long long d = static_cast<long long>(point.light) - target;
        const Judgement judged =
            got == GreyRead::Unusable ? MeasureAgain : judgeReading(m_greyLevel, point.light, target, m_para.iThreshold);
        if (judged == MeasureAgain) {
            sleepMs(200);
            continue;
        }
        if (judged == Miss) {
            misses = std::max(misses, walk.missesFrom);
            if (!tryGreyAgain(d, point.row, point.col, misses)) {
                return false;
            }
            if (misses >= 3 && walk.afterGreyChange) {
                walk.afterGreyChange();
            }
            continue;
        }
        walk.place(accepted, point);
        g_nLigthData.set(point.row + 1, point.col + 1, static_cast<unsigned char>(255 - m_greyLevel));
        g_originalData.set(point.row + 1, point.col + 1, point.light);
        ++accepted;
        if (!walk.moveOn(point)) {
            return false;
        }
        misses = 0;
        m_greyTries = 0;
        sleepMs(walk.pauseMs);
    }
}

bool MengCalibrate::adjustlightPro() {
    GreyWalk walk;
    walk.settleMs = 2000;
    walk.pauseMs = 1600;
    // The points accepted so far, row by row. A reading that names one of them is a late answer to a request
    // made there (the fixture has moved on since): taken, it would measure that point twice and leave the
    // point the fixture stands at unmeasured, with the count of accepted points one ahead of the walk.
    const size_t columns = m_nColumnCount + 2u;  // the grids' own size, with their border
    std::vector<bool> done((m_nRowCount + 2u) * columns, false);
    const auto index = [columns](const GreyPoint &p) { return (p.row + 1u) * columns + p.col + 1u; };
    // The fixture walks by itself: every reading names its point.
    walk.read = [this, &done, &index](GreyPoint &p) {
        maskcal::clearAndSend("ASK_DATA ");
        QString line;
        for (int empty = 0; line.isEmpty() && !stopRequested();) {
            sleepMs(20);
            line = maskcal::receive();
            if (line.isEmpty() && ++empty >= 11) {
                maskcal::clearAndSend("ASK_DATA ");
                empty = 0;
            }
        }
        if (!recvLightDataDel(line, p.row, p.col, p.light) || !g_nLigthData.contains(p.row + 1, p.col + 1)) {
            return GreyRead::Unusable;
        }
        if (index(p) < done.size() && done[index(p)]) {
            qCWarning(lcMaskCal) << "a late reading of point" << p.row << p.col << "accepted before: asked again";
            return GreyRead::Unusable;
        }
        return GreyRead::Got;
    };
    walk.place = [&done, &index](unsigned, GreyPoint &p) {
        if (index(p) < done.size()) {
            done[index(p)] = true;
        }
    };
    walk.moveOn = [this](const GreyPoint &) {
        restDev(0, 0, 0);
        maskcal::clearAndSend("NEXT ");
        return true;
    };
    return adjustGreyLevels(walk);
}

bool MengCalibrate::adjustGrayscaleProCmd() {
    unsigned lastX = 0;
    unsigned lastY = 0;
    klLightOn();
    GreyWalk walk;
    walk.settleMs = 2100;
    walk.pauseMs = 1500;
    // The printer-driven form changes the grey level already after the second miss.
    walk.missesFrom = 1;
    // The printer moves the sensor along the serpentine path; a miss is judged against the point accepted last.
    walk.read = [this, &lastX, &lastY](GreyPoint &p) {
        p.row = lastY;
        p.col = lastX;
        return askLightData(p.light) ? GreyRead::Got : GreyRead::GiveUp;
    };
    // Readings still waiting were taken at the old grey level (a fixture may send several after a motor poll,
    // more when a poll was repeated): dropped, and a fresh one asked for.
    walk.afterGreyChange = [] { maskcal::clearAndSend("ASK_DATA "); };
    walk.place = [this](unsigned accepted, GreyPoint &p) { serpentinePoint(accepted, m_para.nPointsX, p.col, p.row); };
    walk.moveOn = [this, &lastX, &lastY](const GreyPoint &p) {
        lastX = p.col;
        lastY = p.row;
        maskcal::clearAndSend(getMoveCmdByPozition(p.col, p.row));
        return waitMotorStatus();
    };
    return adjustGreyLevels(walk);
}

void MengCalibrate::runAdjustLightCtr() {
    const MengCalibratePara &p = m_para;
    const bool search = !p.strCalModels.contains("unADJUST_LIGHT");
    const bool checkAfter = p.strCalModels.contains("ContinuTest");
    const QString startPos = startPositionText(p);
    setCurrent(m_maxCurrent);
    if (!m_calibrate) {
        maskcal::clearAndSend("5M" + p.devName + " TE " + startPos);
        runNormalCtr();
        return;
    }
    maskcal::clearAndSend("5M" + p.devName + " " + startPos);
    if (search) {
        QString reply;
        unsigned light = 0;
        if (!wait_reply("ARRIVE_OK", reply)) {
            return;
        }
        maskcal::clearAndSend("ASK_DATA ");
        if (!askLightData(light)) {
            return;
        }
        if (adjustLightIntCmd(light, m_maxCurrent, p.nBrightTargetIni) < 1) {
            klLightOff();
            return;
        }
        maskcal::clearAndSend("NEXT ");
        if (!wait_reply("NEXT_OK", reply)) {
            return;
        }
    }
    runNormalCtr();
    setMengCalState(stateNumber(MaskCalState::ResultWaiting));
    while (stateFromNumber<MaskCalState>(getMengCalState()) != MaskCalState::Shown) {
        if (stopRequested()) {
            return;
        }
        ++m_screenWaitLooks;
        QThread::msleep(20);
    }
    if (readRecord().errorFlag != 0 || !checkAfter) {
        return;
    }
    m_calibrate = false;
    resetClearData(MENG_DATA_FILE_PATH);
    klLightOn();
    QString reply;
    maskcal::clearAndSend("NEXT ");
    if (!wait_reply("NEXT_OK", reply) || !wait_reply("MAX", reply)) {
        return;
    }
    writeOtherData(reply);
    QString text = g_nMIN < p.screenBrighMin || g_nUNI < p.nUniPercentMin ? "fail, 蒙版测试失败" : "pass, 蒙版测试通过";
    if (text.startsWith("pass") && p.needSetCurrent && !adjustLightCurr()) {
        text = "fail, 蒙版测试失败";
    }
    const uint32_t high = g_nMAX;
    const uint32_t low = g_nMIN;
    const uint32_t uni = g_nUNI;
    writeRecord([&](MengCalibrateUiData &r) {
        r.maxLight = high;
        r.minLight = low;
        r.midLight = (high + low) / 2;
        r.uniPercent = uni;
        r.text = text;
    });
    klLightOff();
}


bool MengCalibrate::adjustLightCurr() {
    const MengCalibratePara &p = m_para;
    maskcal::send(QString("G0 Z%1 F40 D0 S0 H40").arg(static_cast<int>(p.fPhysicalY)));
    sleepMs(200);
    maskcal::send(QString(m_nRowCount % 2 == 0 ? "G0 Z%1 F40 D1 S1 H40" : "G0 Z%1 F40 D0 S1 H40")
                       .arg(static_cast<int>(p.fPhysicalX)));
    if (!waitMotorStatus()) {
        return false;
    }
    maskcal::clearAndSend("ASK_DATA ");
    unsigned light = 0;
    if (!askLightData(light)) {
        return false;
    }
    const int found = adjustLightIntCmd(light, m_maxCurrent, p.nBrightTargetIni);
    if (found < 1) {
        klLightOff();
        return false;
    }
    const int stored = defaultCurrentFor(found, creatPrintParamaterFromFile().MaxCurrent);
    // A highest current of 63 or less leaves the formula without a range: nothing is stored.
    if (stored < 0) {
        qCWarning(lcMaskCal) << "adjustLightCurr: MaxCurrent too small";
        return false;
    }
    QSettings settings(devicePath(FACTORY_SETTING_FILE_PATH), QSettings::IniFormat);
    settings.beginGroup("settingValue");
    settings.setValue("defaultCurrent", stored);
    settings.setValue("defaultCurrentNew", found);
    settings.endGroup();
    return saveSettings(settings);
}
