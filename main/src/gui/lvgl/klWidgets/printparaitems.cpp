/*
 * Turns the machine's stored print parameters into rows for the slider and list screens, and
 * carries edits back to the store. An option index ties the steps together: it picks the title,
 * unit, limits and field of a parameter. loadItems reads and clamps the values and builds the
 * rows; the entry and step helpers then check a new value against the limits the caller passes in.
 * Saving writes a whole parameter set, so an edit or reset of one parameter is first merged into
 * the values read from the store.
 */
#include "klWidgets/printparaitems.h"

#include <QDebug>
#include <QRegularExpression>

#include <cmath>

#include "config/cuslangmanager.h"
#include "klcontroller.h"
#include "config/printparamater.h"
#include "logging.h"

namespace printpara {

namespace {

// Indexed by option index, as kUnits is, so both tables must keep the same order as the option
// constants.
const char *const kTitleKeys[kOptionCount] = {
    "paraSetIniExp",         "paraSetLightOnDelay", "paraSetPrntExp",           "paraSetPrntRiseHeight",
    "paraSetMotorSpeed",     "paraSetBottomExpLayer", "paraSetCushionHeight", "paraSetCushionMotorSpeed",
    "paraSetCushionDelay"};
// A null entry marks the one unit that is a translated word; unitText looks it up in the current
// language.
const char *const kUnits[kOptionCount] = {"s", "s", "s", "mm", "mm/s", nullptr, "mm", "mm/s", "s"};

struct Limits {
    double min;
    double max;
};

// The limits of a parameter from the machine record, in the parameter's own unit (the exposure in tenths).
Limits limitsOf(const PrintParamater &g, int optionIndex) {
    switch (optionIndex) {
    case kInitExposure:
        return {double(g.MinInitExposure), double(g.MaxInitExposure)};
    case kDelayLight:
        return {double(g.MinDelayLight), double(g.MaxDelayLight)};
    case kPrintExposure:
        return {double(g.MinPrintExposure), double(g.MaxPrintExposure)};
    case kPrintHeight:
        return {double(g.MinRiseHeight), double(g.MaxRiseHeight)};
    case kEleSpeed:
        return {double(g.MinMotorSpeed), double(g.MaxMotorSpeed)};
    case kBottomExposureNum:
        return {double(g.MinExposureLayersNum), double(g.MaxExposureLayersNum)};
    case kCushionThickness:
        return {g.CushionMinThickness, g.CushionMaxThickness};
    case kCushionSpeed:
        return {g.CushionMinSpeed, g.CushionMaxSpeed};
    case kCushionDelayLight:
        return {g.CushionMinDelayLight, g.CushionMaxDelayLight};
    default:
        // Equal limits make loadItems drop the row, so an option without a case here is not
        // listed.
        return {0.0, 0.0};
    }
}

bool isCushion(int optionIndex) { return optionIndex >= kCushionThickness && optionIndex <= kCushionDelayLight; }

}  // namespace

const char *titleKey(int optionIndex) {
    return optionIndex >= 0 && optionIndex < kOptionCount ? kTitleKeys[optionIndex] : "";
}

QString unitText(int optionIndex) {
    if (optionIndex < 0 || optionIndex >= kOptionCount) {
        return QString();
    }
    return kUnits[optionIndex] ? QString::fromLatin1(kUnits[optionIndex]) : g_curLangManager.text("paraSetLayer");
}

// The first cushion index doubles as the row count, which works only while the cushion options
// come last. An empty mode counts as "Normal".
int listedRowCount(const QString &printMode) {
    return printMode.isEmpty() || printMode == "Normal" ? kCushionThickness : kOptionCount;
}

// An unknown index gives 0.0, which a caller can't tell from a stored zero.
double valueOf(const PrintParaData &data, int optionIndex) {
    switch (optionIndex) {
    case kInitExposure:
        return data.InitExposure;
    case kDelayLight:
        return data.DelayLight;
    case kPrintExposure:
        return static_cast<double>(data.PrintExposure);
    case kPrintHeight:
        return data.PrintHeight;
    case kEleSpeed:
        return data.EleSpeed;
    case kBottomExposureNum:
        return data.BottomExposureNum;
    case kCushionThickness:
        return data.CushionThickness;
    case kCushionSpeed:
        return data.CushionSpeed;
    case kCushionDelayLight:
        return data.CushionDelayLight;
    default:
        return 0.0;
    }
}

// The inverse of valueOf, except that whole-number fields round to the nearest, halves away from
// zero: 2.5 is stored as 3. The print exposure and the cushion values keep their fraction; an
// unknown index changes nothing.
void setValueOf(PrintParaData &data, int optionIndex, double v) {
    const int whole = static_cast<int>(std::lround(v));
    switch (optionIndex) {
    case kInitExposure:
        data.InitExposure = whole;
        break;
    case kDelayLight:
        data.DelayLight = whole;
        break;
    case kPrintExposure:
        data.PrintExposure = static_cast<float>(v);
        break;
    case kPrintHeight:
        data.PrintHeight = whole;
        break;
    case kEleSpeed:
        data.EleSpeed = whole;
        break;
    case kBottomExposureNum:
        data.BottomExposureNum = whole;
        break;
    case kCushionThickness:
        data.CushionThickness = v;
        break;
    case kCushionSpeed:
        data.CushionSpeed = v;
        break;
    case kCushionDelayLight:
        data.CushionDelayLight = v;
        break;
    default:
        break;
    }
}

float secondsFromTenths(int tenths) { return static_cast<float>(tenths / 10.0); }

// Rounds because a tenth is rarely exact in binary: 2.3 held as a float gives 22.9999995 tenths,
// which a plain cast would cut to 22.
int tenthsFromSeconds(double seconds) { return static_cast<int>(std::lround(seconds * 10.0)); }

// Fills data from the store and leaves it clamped for the caller; the clamped values are not saved
// here. The rows are built from data afterwards, so a row starts within the machine's limits.
QList<QVariantMap> loadItems(PrintParaData &data, Form form, const char *logSignature) {
    KLController::getPrintParamater(data);
    const PrintParamater g = readPrintParamater();

    // Every value into its own limits, stored back into the copy.
    data.InitExposure = checkPrintParaValue(data.InitExposure.value, g.MinInitExposure, g.MaxInitExposure);
    data.DelayLight = checkPrintParaValue(data.DelayLight.value, g.MinDelayLight, g.MaxDelayLight);
    if (form == Form::Slider) {
        const float tenths =
            checkPrintParaValue(data.PrintExposure.value * 10.0f, g.MinPrintExposure, g.MaxPrintExposure);
        data.PrintExposure = static_cast<float>(tenths / 10.0);
    } else {
        // The limits are in tenths and the value in seconds, so the limits are scaled here, while
        // the slider branch scales the value instead.
        data.PrintExposure =
            checkPrintParaValue(data.PrintExposure.value, g.MinPrintExposure * 0.1, g.MaxPrintExposure * 0.1);
    }
    data.PrintHeight = checkPrintParaValue(data.PrintHeight.value, g.MinRiseHeight, g.MaxRiseHeight);
    data.EleSpeed = checkPrintParaValue(data.EleSpeed.value, g.MinMotorSpeed, g.MaxMotorSpeed);
    data.BottomExposureNum =
        checkPrintParaValue(data.BottomExposureNum.value, g.MinExposureLayersNum, g.MaxExposureLayersNum);
    data.CushionThickness =
        checkPrintParaValue(data.CushionThickness.value, g.CushionMinThickness, g.CushionMaxThickness);
    data.CushionSpeed = checkPrintParaValue(data.CushionSpeed.value, g.CushionMinSpeed, g.CushionMaxSpeed);
    data.CushionDelayLight =
        checkPrintParaValue(data.CushionDelayLight.value, g.CushionMinDelayLight, g.CushionMaxDelayLight);

    QList<QVariantMap> items;
    const int rows = listedRowCount(QString::fromStdString(g.PrintMode));
    for (int option = 0; option < rows; ++option) {
        const Limits limits = limitsOf(g, option);
        QVariant value;
        QVariant minValue;
        QVariant maxValue;
        if (form == Form::Slider) {
            // Whole numbers throughout; the exposure in tenths, cushion limits truncated.
            const double shown = option == kPrintExposure ? double(data.PrintExposure) * 10.0 : valueOf(data, option);
            // The exposure is rounded to whole tenths, but a cushion value is truncated like its
            // limits: 2.7 shows as 2.
            value = static_cast<int>(static_cast<short>(option == kPrintExposure ? std::lround(shown) : long(shown)));
            minValue = static_cast<int>(limits.min);
            maxValue = static_cast<int>(limits.max);
        } else if (option == kPrintExposure) {
            value = data.PrintExposure.value;
            minValue = limits.min * 0.1;
            maxValue = limits.max * 0.1;
        } else if (isCushion(option)) {
            value = valueOf(data, option);
            minValue = limits.min;
            maxValue = limits.max;
        } else {
            value = static_cast<int>(valueOf(data, option));
            minValue = static_cast<int>(limits.min);
            maxValue = static_cast<int>(limits.max);
        }
        // Equal limits are dropped too, as they leave nothing to adjust. On the slider, cushion
        // limits of 0.5 and 0.9 both truncate to 0, so that row disappears although the list form
        // keeps it.
        if (!(minValue.toDouble() < maxValue.toDouble())) {
            qCDebug(lcGui).noquote() << QString("%1, minValue more than maxValue, minValue is %2,maxValue is %3")
                                      .arg(logSignature, minValue.toString(), maxValue.toString());
            continue;
        }
        QVariantMap record;
        record.insert("name", g_curLangManager.text(titleKey(option)));
        record.insert("unit", unitText(option));
        record.insert("value", value);
        record.insert("minValue", minValue);
        record.insert("maxValue", maxValue);
        // Skipped rows shift the positions in the list, so the record carries its own index for
        // finding the parameter again.
        record.insert("optionIndex", option);
        if (form == Form::List) {
            record.insert("FloatFlag", option == kPrintExposure);
        }
        items.append(record);
    }
    return items;
}

void saveValues(const PrintParaData &data) {
    PrintParamater p;
    KLController::applyParaData(p, data);
    KLController::setPrintParamater(p);
}

namespace {

// base with the one parameter taken from from.
PrintParaData withValueOf(PrintParaData base, const PrintParaData &from, int optionIndex) {
    setValueOf(base, optionIndex, valueOf(from, optionIndex));
    return base;
}

PrintParaData current() {
    PrintParaData now;
    KLController::getPrintParamater(now);
    return now;
}

}  // namespace

// Only the edited parameter comes from the caller's copy; the others are read from the store at
// this moment, so an older copy can't overwrite them.
PrintParaData currentWithEdited(const PrintParaData &edited, int optionIndex) {
    return withValueOf(current(), edited, optionIndex);
}

void resetValues() { KLController::resetPrintParamater(); }

// The order matters: the values are read before the reset wipes them, and the second read picks up
// the factory value. The save then puts the other parameters back beside it.
void resetOne(int optionIndex) {
    const PrintParaData before = current();
    resetValues();
    saveValues(withValueOf(before, current(), optionIndex));
}

bool readEntry(const QString &text, bool isFloat, double &out) {
    static const QRegularExpression whole("^-?[0-9]+$");
    static const QRegularExpression decimal("^-?([0-9]+\\.?[0-9]*|\\.[0-9]+)$");
    if (!(isFloat ? decimal : whole).match(text).hasMatch()) {
        return false;
    }
    bool ok = false;
    out = text.toDouble(&ok);
    return ok;
}

// On refusal out keeps its old value, so the caller's number is replaced only by an accepted
// entry.
bool acceptEntry(const QString &text, bool isFloat, double min, double max, double &out) {
    double v = 0.0;
    if (!readEntry(text, isFloat, v)) {
        return false;
    }
    // A lower limit of 3 tenths becomes 0.30000000000000004 as a double, so a typed 0.3 would be
    // refused at its own limit; as floats the two are equal.
    if (isFloat) {
        // Compared as the float the value box holds.
        if (float(v) < float(min) || float(v) > float(max)) {
            return false;
        }
    } else if (v < std::ceil(min) || v > std::floor(max)) {
        // With limits of 0.5 and 8.5 the accepted entries run from 1 to 8.
        return false;
    }
    out = v;
    return true;
}

// Returns false and leaves w alone when the step would pass a limit.
bool stepValue(double &w, bool isFloat, bool up, double min, double max) {
    if (isFloat) {
        // Testing with 0.099 instead of 0.1 leaves room for binary error at the limit: with a
        // maximum of 3.0, 2.9 gives 2.999 and may step, while 3.0 gives 3.099 and may not.
        if (up ? !(w + 0.099 <= max) : !(w - 0.099 > min)) {
            return false;
        }
        // Whole tenths, so repeated steps do not drift.
        w = std::round((w + (up ? 0.1 : -0.1)) * 10.0) / 10.0;
        return true;
    }
    // A whole step of a value with a fraction keeps its fraction, and never goes past a limit, which the
    // facade would otherwise store in its place.
    const double next = w + (up ? 1.0 : -1.0);
    // From 1.5 with a maximum of 3, one step gives 2.5; the next would be 3.5 and is refused, so
    // the value stays at 2.5 and does not jump to 3.
    if (up ? !(next <= max) : !(next >= min)) {
        return false;
    }
    w = next;
    return true;
}

QString numberText(double v, bool isFloat) {
    if (isFloat) {
        return QString::number(v, 'f', 1);
    }
    // A value within a tiny error of a whole number prints without decimals, while a cushion value
    // such as 2.5 keeps its fraction through the general format below.
    if (std::abs(v - std::round(v)) < 1e-9) {
        return QString::number(std::lround(v));
    }
    return QString::number(v, 'g', 6);
}

QString valueText(double v, bool isFloat, const QString &unit) {
    return QString("%1 %2").arg(numberText(v, isFloat), unit);
}

}  // namespace printpara
