// The nine user print parameters as the parameter screens (slider, paged list, editor) show and change them:
// each known by its optionIndex, with its title, unit, limits and display form; how values are brought into
// their limits, which rows are listed, and how a set of values is saved or reset through the facade.
#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include "config/printparadata.h"

namespace printpara {

enum OptionIndex {
    kInitExposure = 0,
    kDelayLight = 1,
    kPrintExposure = 2,
    kPrintHeight = 3,
    kEleSpeed = 4,
    kBottomExposureNum = 5,
    kCushionThickness = 6,
    kCushionSpeed = 7,
    kCushionDelayLight = 8,
    kOptionCount = 9,
};

// Title translation key of a parameter.
const char *titleKey(int optionIndex);
// Unit text of a parameter (the bottom-layer count's unit is a translated word).
QString unitText(int optionIndex);
// Six rows in "Normal" or an unset print mode, nine in every other mode.
int listedRowCount(const QString &printMode);

// Brings a value into [min, max]; mixed types compare as floating-point numbers, the result keeps the
// value's type.
template <class V, class Lo, class Hi>
V checkPrintParaValue(V value, Lo min, Hi max) {
    if (static_cast<double>(value) < static_cast<double>(min)) {
        return static_cast<V>(min);
    }
    if (static_cast<double>(value) > static_cast<double>(max)) {
        return static_cast<V>(max);
    }
    return value;
}

// The value of a parameter in data as a number (the exposure in seconds).
double valueOf(const PrintParaData &data, int optionIndex);
// Stores v into the parameter of data: the five whole-number parameters take the nearest integer, the
// exposure its seconds, the cushion values v as it is. Unknown numbers change nothing.
void setValueOf(PrintParaData &data, int optionIndex, double v);

// Exposure tenths as seconds: the float nearest to tenths / 10, so 26 is saved as 2.6 s.
float secondsFromTenths(int tenths);
// Exposure seconds as whole tenths (2.5 s is 25).
int tenthsFromSeconds(double seconds);

enum class Form {
    Slider,  // integer records; the exposure in tenths against the integer tenths limits
    List,    // records of the value's own type; the exposure in seconds with limits in seconds, "FloatFlag"
};

// Loads the values (of the running job, else of the machine) into data, clamps each into its limits from
// the machine record, and returns one item record per admitted row in row order. A record holds "name",
// "unit", "value", "minValue", "maxValue", "optionIndex" and, in the list form, "FloatFlag". A row whose
// minimum is not below its maximum is left out with a debug line led by logSignature.
QList<QVariantMap> loadItems(PrintParaData &data, Form form, const char *logSignature);

// Saves the nine values of data (exposure in seconds) through the facade, which clamps all but the exposure,
// hands them to a running job, writes them into the machine record and the machine-parameter file.
void saveValues(const PrintParaData &data);
// The nine values as they stand now (running job, else machine record) with the one edited parameter of
// edited put in: what a save from a one-parameter editor should write, so the other eight are not rolled
// back to what they were when the editor was opened.
PrintParaData currentWithEdited(const PrintParaData &edited, int optionIndex);

// The factory values into the store, the machine record and a running job.
void resetValues();
// The one parameter back to its factory value, everywhere; the other eight are written back as they stand
// when this is called (read before the reset), not as an editor loaded them.
void resetOne(int optionIndex);

// A keypad entry read as a number of the parameter's kind: an integer for whole-number parameters, a
// decimal for the exposure. False for anything else ("1.5" for a whole number, "1.2.3", "-", "").
bool readEntry(const QString &text, bool isFloat, double &out);
// An entry within [min, max] that reads as a number of its kind; out is its value.
bool acceptEntry(const QString &text, bool isFloat, double min, double max, double &out);
// One "+" (up) or "-" step from w: 0.1 for the exposure, 1 otherwise. False (w unchanged) when the step
// would leave the limits (a cushion value of 4.5 under a maximum of 5 takes no step up).
bool stepValue(double &w, bool isFloat, bool up, double min, double max);
// A value as the screens show it: one decimal for the exposure; otherwise the whole number, or, for a
// stored value with a fraction (a cushion height of 1.5 from the machine file), the value as it is.
QString numberText(double v, bool isFloat);
// The editor's value text: numberText, then a blank and the unit.
QString valueText(double v, bool isFloat, const QString &unit);

}  // namespace printpara
