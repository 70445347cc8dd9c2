// The arithmetic of the mask calibration runs: readings, moves, the current search, grey-level steps, the
// evaluation of a measured grid and the stored default current.
#pragma once

#include <QString>

#include <cstdint>

#include "config/mengcalpara.h"

// A printer-driven reading: the number after the first "M" of the first line, times scale, rounded.
bool parseLightReading(const QString &text, unsigned scale, unsigned &value);

// "G0 Z<distance> F<speed> D<direction> S<motor> H<h> " with the floats in 6 significant digits.
QString moveCommand(float distance, float speed, int direction, int motor, float h);

// Grid point of the point index on the serpentine path: even rows run towards larger x, odd rows back.
void serpentinePoint(unsigned index, unsigned pointsX, unsigned &x, unsigned &y);
// The move from point (x, y) to the next point of that path.
QString serpentineMove(const MengCalibratePara &para, unsigned x, unsigned y);

// Bisection of the LED current: starts at half of the highest current and halves its step after each try.
class CurrentSearch {
public:
    enum Outcome { Reached, TryAgain, OutOfSteps };
    explicit CurrentSearch(int highest);
    int value() const { return m_value; }
    // The reading was d away from the target: within the tolerance, or the next value to try.
    Outcome after(long long d, int tolerance);

private:
    float m_step;
    int m_value;
};

// The grey level to try after a miss of d (reading minus target): the step by the divisor, held within 30 of
// the grey level of the cell one row before (when there is one) and within 150..255.
unsigned char nextGreyLevel(unsigned char current, long long d, int tolerance, float divisor, bool hasRowBefore,
                            unsigned char greyBefore);

// Linear continuation of the border of a grey grid, limited to 0..255.
unsigned char edgeValue(unsigned char farther, unsigned char nearer);

// Uniformity in per cent of the lowest to the highest light (0 without light).
uint32_t uniformityPercent(uint32_t lowest, uint32_t highest);

// The result text of an evaluation: empty when it passed every check.
struct Evaluation {
    bool calibration = true;
    uint32_t midLight = 0;
    uint32_t lowest = 0;
    uint32_t uniformity = 0;
};
QString evaluationFailures(const MengCalibratePara &para, const Evaluation &e);

// The default LED current stored for a current c found by a search, given the machine's highest current;
// -1 when the highest current leaves no range above 63.
int defaultCurrentFor(int found, int highest);

// The start-position text of the light-level adjustment mode ("" without a start position).
QString startPositionText(const MengCalibratePara &para);
