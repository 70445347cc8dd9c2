/*
 * Turns sensor text into light numbers, builds motion and start commands, and works out the next
 * LED current or grey level from how far a reading lies from its target. Only CurrentSearch keeps
 * state between calls; sending, waiting and measuring are left to the caller, who tries value(),
 * measures, and passes reading minus target to after() until the answer is no longer TryAgain.
 * serpentinePoint and serpentineMove describe the same path, so they must change together.
 */
#include "maskcal/calsteps.h"

#include <QCoreApplication>

bool parseLightReading(const QString &text, unsigned scale, unsigned &value) {
    const QString line = text.section('\n', 0, 0);
    const int at = line.indexOf('M');
    // A line without "M" carries no reading at all: a miss, like an empty line.
    if (line.trimmed().isEmpty() || at < 0) {
        return false;
    }
    // Text after a second "M" is cut off. toFloat() gives 0 for text that is not a number, so such
    // a line counts as a reading of 0, not as a miss.
    const float reading = line.mid(at + 1).section('M', 0, 0).trimmed().toFloat();
    const float scaled = reading * static_cast<float>(scale) + 0.5f;
    // A negative or NaN reading, or one past what the value can hold, is no light a sensor measured: a miss too
    // (its conversion would be undefined).
    if (!(reading >= 0.0f) || !(scaled < 4294967296.0f)) {
        return false;
    }
    value = static_cast<unsigned>(scaled);
    return true;
}

QString moveCommand(float distance, float speed, int direction, int motor, float h) {
    return QString("G0 Z%1 F%2 D%3 S%4 H%5 ")
        .arg(QString::number(distance, 'g', 6), QString::number(speed, 'g', 6), QString::number(direction),
             QString::number(motor), QString::number(h, 'g', 6));
}

void serpentinePoint(unsigned index, unsigned pointsX, unsigned &x, unsigned &y) {
    y = index / pointsX;
    // Odd rows are mirrored: with 4 points a row, index 5 gives y = 1 and x = 4 - 1 - 1 = 2.
    // pointsX must not be 0.
    x = y % 2 == 0 ? index % pointsX : pointsX - 1 - index % pointsX;
}

QString serpentineMove(const MengCalibratePara &p, unsigned x, unsigned y) {
    // The last grid point counts as a row end too, so a move requested there leads one row beyond
    // the grid.
    const bool rowEnd = y % 2 == 0 ? x + 1 == p.nPointsX : x == 0;
    if (rowEnd) {
        return moveCommand(p.fStepY, p.fMoveSpeed, 0, 0, p.fMoveH);
    }
    return moveCommand(p.fStepX, p.fMoveSpeed, y % 2 == 0 ? 0 : 1, 1, p.fMoveH);
}

CurrentSearch::CurrentSearch(int highest)
    : m_step(static_cast<float>(highest) * 0.5f), m_value(static_cast<int>(static_cast<float>(highest) - m_step)) {}

CurrentSearch::Outcome CurrentSearch::after(long long d, int tolerance) {
    if (d <= tolerance && d >= -tolerance) {
        return Reached;
    }
    // From a highest current of 255 the step falls from 127.5 to about 0.498 in eight changes, so
    // the ninth miss ends the search.
    if (m_step < 0.9f) {
        return OutOfSteps;
    }
    const float half = m_step * 0.5f;
    const int change = half >= 0.9f ? static_cast<int>(half) : 1;
    m_value += d > tolerance ? -change : change;
    m_step = half;
    return TryAgain;
}

unsigned char nextGreyLevel(unsigned char current, long long d, int tolerance, float divisor, bool hasRowBefore,
                            unsigned char greyBefore) {
    // A positive d means too bright and lowers the level. Adding 0.49 before the cast rounds
    // fractions above about half away from zero: d = 52 with divisor 20 gives 2.6 + 0.49, a step
    // of 3.
    float step = static_cast<float>(d) / divisor;
    if (d > tolerance) {
        step += 0.49f;
    } else if (d < -tolerance) {
        step -= 0.49f;
    }
    int g = static_cast<int>(current) - static_cast<int>(step);
    if (hasRowBefore) {
        const int b = greyBefore;
        if (g - b >= 31) {
            g = b + 30;
        } else if (g - b < -30) {
            g = b - 30;
        }
    }
    // This limit comes last and so overrides the one from the neighbouring row.
    g = g < 150 ? 150 : (g > 255 ? 255 : g);
    return static_cast<unsigned char>(g);
}

unsigned char edgeValue(unsigned char farther, unsigned char nearer) {
    // Carries the last difference one cell further: 200 then 220 gives 240, while 200 then 240
    // gives 280, cut to 255.
    const int v = 2 * static_cast<int>(nearer) - static_cast<int>(farther);
    return static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

uint32_t uniformityPercent(uint32_t lowest, uint32_t highest) {
    if (highest == 0) {
        return 0;
    }
    // The double keeps lowest * 100 from overflowing 32 bits; 2 of 3 gives 67.
    return static_cast<uint32_t>(static_cast<double>(lowest) * 100.0 / highest + 0.5);
}

QString evaluationFailures(const MengCalibratePara &p, const Evaluation &e) {
    const auto tr = [](const char *s) { return QCoreApplication::translate("MengCalibrate", s); };
    QString text;
    if (p.needcheck) {
        if (e.midLight > p.screenBrighMax || e.midLight < p.screenBrighMin) {
            text = QString("fail, ") + tr("电流超出范围请调节\n");
        }
        if ((e.calibration && e.uniformity < 50) || (!e.calibration && e.uniformity < p.nUniPercentMin)) {
            text += QString("fail, ") + tr("请重新进行白图校正");
        }
    }
    // Checked even when needcheck is off.
    if (e.calibration && e.lowest == 0) {
        text += QString("fail, ") + tr("光强有0值，数据有误");
    }
    return text;
}

int defaultCurrentFor(int found, int highest) {
    if (highest <= 63) {
        return -1;
    }
    // k runs from 0 at the highest current to 1 at 63, raising the result by a growing share:
    // found 159 of 255 gives k = 0.5, f = 0.92 and a default of 173.
    const float k = static_cast<float>((highest - found) / (highest - 63.0));
    const float f = 1.0f - 0.16f * k;
    int d = static_cast<int>(static_cast<float>(found) / f + 0.5f);
    return d > highest ? highest : d;
}

QString startPositionText(const MengCalibratePara &p) {
    if (p.strStartPosX.isEmpty() || p.strStartPosY.isEmpty()) {
        return QString();
    }
    QString text = "STARTPOS X" + p.strStartPosX + " Y" + p.strStartPosY + " ";
    const auto inside = [](float v) { return v > 10.0f && v < 10000.0f; };
    if (p.bCalToolAutoWalk && inside(p.fPhysicalX) && inside(p.fPhysicalY)) {
        text += "LX" + QString::number(p.fPhysicalX, 'f', 1) + " LY" + QString::number(p.fPhysicalY, 'f', 1) + " ";
    }
    return text;
}
