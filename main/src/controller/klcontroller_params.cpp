// The facade's print-parameter operations.
#include "klcontroller.h"
#include "klcontroller_p.h"

#include <QDebug>

#include "config/klparsefilemanager.h"
#include "print/klprintfilebase.h"
#include "config/printparadata.h"
#include "config/printparamater.h"
#include "config/logcategories.h"

using klcontroller_detail::withJob;

namespace klcontroller_detail {
// The local static is built on first use, and C++ makes that first use thread-safe, so there is no
// dependence on the start-up order of other units.
std::mutex &paramMutex() {
    static std::mutex lock;
    return lock;
}

// edit runs twice when a job exists, once on a copy of the job's parameters and once on the
// machine's record, so it must give the same result each time and not count or toggle. The mutex
// is not recursive: neither edit nor save may call back into this function, or the thread blocks
// itself. The job lock is taken inside the parameter lock and released before the record is
// edited.
void changePrintParams(const std::function<void(PrintParamater &)> &edit, const std::function<void()> &save) {
    std::lock_guard<std::mutex> lock(paramMutex());
    withJob([&edit](KLPrintFileBase *job) {
        // Editing a full copy keeps the fields that edit does not touch.
        PrintParamater p = job->params();
        edit(p);
        job->setPrintParamater(p);
    });
    editPrintParamater(edit);
    save();
}
}  // namespace klcontroller_detail

namespace {

KLParseFileManager *store() { return KLParseFileManager::getInstance(); }

// The wide parameter type lets an unsigned 32-bit value arrive without turning negative. With
// limits 1 and 60, 4294967295 gives 60 and 0 gives 1.
int clampWhole(long long value, int lower, int upper) {
    if (value > upper) {
        return upper;
    }
    if (value < lower) {
        return lower;
    }
    return static_cast<int>(value);
}

// The tolerance is added to the value in both tests, so it works differently at each end. With an
// upper limit of 3.0, 2.9999995 is rounded up to 3.0; with a lower limit of 0.1, 0.0999995 counts
// as reaching it and is returned unchanged.
double clampFraction(double value, double lower, double upper) {
    const double tolerance = 1e-6;
    if (value + tolerance > upper) {
        return upper;
    }
    if (value + tolerance < lower) {
        return lower;
    }
    return value;
}

// Both limits are allowed values.
template <class T>
bool within(const char *message, T value, T lower, T upper) {
    // Only a failure is logged, with the limits first and the rejected value last.
    if (value < lower || value > upper) {
        qCDebug(lcController) << message << lower << upper << value;
        return false;
    }
    return true;
}

// The limit keys whose values carry fractions.
const char *const kCushionLimitKeys[] = {"CushionMinSpeed",      "CushionMaxSpeed",     "CushionMinDelayLight",
                                          "CushionMaxDelayLight", "CushionMinThickness", "CushionMaxThickness"};

}  // namespace

// Overwrites the nine adjustable values and leaves the rest of p, such as its limits, as the
// caller had it. The casts check nothing, so the values must already fit the narrower unsigned
// fields.
void KLController::applyParaData(PrintParamater &p, const PrintParaData &data) {
    // Any thread.
    p.InitExposure = static_cast<uint32_t>(data.InitExposure.value);
    p.DelayLight = static_cast<uint32_t>(data.DelayLight.value);
    p.PrintExposure = data.PrintExposure.value;
    p.PrintHeight = static_cast<uint16_t>(data.PrintHeight.value);
    p.EleSpeed = static_cast<uint16_t>(data.EleSpeed.value);
    p.BottomExposureNum = static_cast<uint32_t>(data.BottomExposureNum.value);
    p.CushionThickness = data.CushionThickness.value;
    p.CushionSpeed = data.CushionSpeed.value;
    p.CushionDelayLight = data.CushionDelayLight.value;
}

// The current job's parameters win over the machine's record, which is read only when there is no
// job. The job lock covers just the copy into p.
void KLController::getPrintParamater(PrintParaData &out) {
    // Any thread.
    PrintParamater p;
    if (!withJob([&p](KLPrintFileBase *job) { p = job->getPrintParamater(); })) {
        p = readPrintParamater();
    }
    out.InitExposure.value = static_cast<int32_t>(p.InitExposure);
    out.DelayLight.value = static_cast<int32_t>(p.DelayLight);
    out.PrintExposure.value = p.PrintExposure;
    out.PrintHeight.value = p.PrintHeight;
    out.EleSpeed.value = p.EleSpeed;
    out.BottomExposureNum.value = static_cast<int32_t>(p.BottomExposureNum);
    out.CushionSpeed.value = p.CushionSpeed;
    out.CushionDelayLight.value = p.CushionDelayLight;
    out.CushionThickness.value = p.CushionThickness;
}

// Out-of-range whole numbers and cushion values are moved to the nearest limit, where
// checkPrintParamater() would refuse them. The limits come from one reading of the machine's
// record.
void KLController::setPrintParamater(const PrintParamater &p) {
    // Any thread.
    const PrintParamater g = readPrintParamater();
    PrintParaData data;
    data.InitExposure.value = clampWhole(p.InitExposure, g.MinInitExposure, g.MaxInitExposure);
    data.DelayLight.value = clampWhole(p.DelayLight, g.MinDelayLight, g.MaxDelayLight);
    // The limits of PrintHeight and EleSpeed go by other names: rise height and motor speed.
    data.PrintHeight.value = clampWhole(p.PrintHeight, g.MinRiseHeight, g.MaxRiseHeight);
    data.EleSpeed.value = clampWhole(p.EleSpeed, g.MinMotorSpeed, g.MaxMotorSpeed);
    data.BottomExposureNum.value =
        clampWhole(p.BottomExposureNum, g.MinExposureLayersNum, g.MaxExposureLayersNum);
    data.PrintExposure.value = p.PrintExposure;
    // The machine's own cushion pair bounds the cushion speed: the adaptive-print pair (AdaptiveMin/Max-
    // CushionSpeed) is for adaptive printing and lies above a cushion speed's range, so bounding by it would
    // rewrite the stored speed at every save.
    data.CushionSpeed.value = clampFraction(p.CushionSpeed, g.CushionMinSpeed, g.CushionMaxSpeed);
    data.CushionThickness.value =
        clampFraction(p.CushionThickness, g.CushionMinThickness, g.CushionMaxThickness);
    data.CushionDelayLight.value =
        clampFraction(p.CushionDelayLight, g.CushionMinDelayLight, g.CushionMaxDelayLight);
    setPrintParamater_task(data);
}

// Gives the same values to the job, the machine's record and the machine file. Capturing data by
// reference works because both lambdas have run by the time the call returns.
void KLController::setPrintParamater_task(const PrintParaData &data) {
    // Any thread.
    klcontroller_detail::changePrintParams([&data](PrintParamater &p) { applyParaData(p, data); },
                                           [&data] { store()->saveValueToTorveMachineFile(data); });
}

// Changes nothing and reads its limits from the machine file's store, not from the record that
// setPrintParamater() clamps against.
bool KLController::checkPrintParamater(const PrintParamater &p) {
    // Any thread.
    const auto whole = [](const char *key) { return store()->getIntValueFromTorveMachine(key); };
    const auto fraction = [](const char *key) { return store()->getDoubleValueFromTorveMachine(key); };
    // The first, second and sixth compare as unsigned numbers: a negative value fails.
    const auto asUnsigned = [&whole](const char *key) { return static_cast<uint32_t>(whole(key)); };
    // The chain stops at the first value out of range, so at most one is logged. PrintExposure is
    // multiplied by ten because its limits are stored in tenths: an exposure of 2.5 is compared as
    // 25.
    return within("minValue, maxValue InitExposure-----", p.InitExposure, asUnsigned("MinInitExposure"),
                  asUnsigned("MaxInitExposure")) &&
           within("minValue, maxValue DelayLight-------", p.DelayLight, asUnsigned("MinDelayLight"),
                  asUnsigned("MaxDelayLight")) &&
           within("minValue, maxValue  PrintExposure-----", static_cast<double>(p.PrintExposure) * 10.0,
                  static_cast<double>(whole("MinPrintExposure")), static_cast<double>(whole("MaxPrintExposure"))) &&
           within("minValue, maxValue  PrintHeight-------", static_cast<int>(p.PrintHeight), whole("MinRiseHeight"),
                  whole("MaxRiseHeight")) &&
           within("minValue, maxValue  EleSpeed----------", static_cast<int>(p.EleSpeed), whole("MinMotorSpeed"),
                  whole("MaxMotorSpeed")) &&
           within("minValue, maxValue  BottomExposureNum--", p.BottomExposureNum, asUnsigned("MinExposureLayersNum"),
                  asUnsigned("MaxExposureLayersNum")) &&
           within("minValue, maxValue  CushionDelayLight--", p.CushionDelayLight, fraction("CushionMinDelayLight"),
                  fraction("CushionMaxDelayLight")) &&
           within("minValue, maxValue  CushionSpeed--", p.CushionSpeed, fraction("CushionMinSpeed"),
                  fraction("CushionMaxSpeed")) &&
           within("minValue, maxValue  CushionThickness--", p.CushionThickness, fraction("CushionMinThickness"),
                  fraction("CushionMaxThickness"));
}

// Returns limits, not recommended values. The two PrintExposure limits stay in the stored tenths,
// so a caller has to divide them by ten before comparing them with PrintParamater::PrintExposure.
QMap<QString, QVariant> KLController::getBestValueParamater() {
    // Any thread.
    QMap<QString, QVariant> limits;
    for (const char *key : {"MinMotorSpeed", "MaxMotorSpeed", "MinRiseHeight", "MaxRiseHeight", "MinInitExposure",
                            "MaxInitExposure", "MinPrintExposure", "MaxPrintExposure", "MinDelayLight",
                            "MaxDelayLight", "MinExposureLayersNum", "MaxExposureLayersNum"}) {
        limits.insert(key, store()->getIntValueFromTorveMachine(key));
    }
    // Read as doubles, since an integer read could not carry the fractions.
    for (const char *key : kCushionLimitKeys) {
        limits.insert(key, store()->getDoubleValueFromTorveMachine(key));
    }
    return limits;
}

// Resets the store first and then copies from it into the job and the machine's record. The
// lambdas read the store when they are called, not when they are defined, so they pick up the
// values the reset left there.
void KLController::resetPrintParamater() {
    // Any thread.
    KLParseFileManager *s = store();
    // The store keeps the exposure in tenths: 25 there becomes 2.5 here.
    const auto exposure = [s] { return s->getFloatValueFromTorveMachine("PrintExposure") / 10.0f; };
    // The seven values that a reset restores even during a print; the cushion ones keep their fractions.
    const auto applyStore = [s, &exposure](PrintParamater &p) {
        p.DelayLight = static_cast<uint32_t>(s->getIntValueFromTorveMachine("DelayLight"));
        p.PrintExposure = exposure();
        p.PrintHeight = static_cast<uint16_t>(s->getIntValueFromTorveMachine("PrintHeight"));
        p.EleSpeed = static_cast<uint16_t>(s->getIntValueFromTorveMachine("EleSpeed"));
        p.CushionDelayLight = s->getDoubleValueFromTorveMachine("CushionDelayLight");
        p.CushionSpeed = s->getDoubleValueFromTorveMachine("CushionSpeed");
        p.CushionThickness = s->getDoubleValueFromTorveMachine("CushionThickness");
    };
    // Kept apart from applyStore so that a job which is printing or paused can go without these
    // two.
    const auto applyBottom = [s](PrintParamater &p) {
        p.InitExposure = static_cast<uint32_t>(s->getIntValueFromTorveMachine("InitExposure"));
        p.BottomExposureNum = static_cast<uint32_t>(s->getIntValueFromTorveMachine("BottomExposureNum"));
    };
    const bool hasJob = withJob([&](KLPrintFileBase *job) {
        // This return leaves only the lambda. withJob() still reports true because a job exists,
        // so the store reset for the case without a job is skipped as well.
        if (!job->resetPrintParamater()) {
            return;  // the job runs on the file's own parameters; the store stays as it is
        }
        // Has to come before applyBottom and applyStore, which would otherwise copy the old values
        // into the job.
        s->resetPrintParameter();
        PrintParamater p = job->getPrintParamater();
        if (!isPrintingOrPaused(printStateOf(g_printStatus))) {
            applyBottom(p);
        }
        applyStore(p);
        job->setPrintParamater(p);
    });
    if (!hasJob) {
        s->resetPrintParameter();
    }
    // Runs in each case and includes the bottom values even during a print, since it changes the
    // machine's record and not the job. When the job kept the file's parameters, it copies the
    // store as it stood.
    editPrintParamater([&](PrintParamater &p) {
        applyBottom(p);
        applyStore(p);
    });
}

// Switches the job's parameter type before asking it to reset. The result of the reset is not
// looked at, and this method itself writes neither the store nor the machine's record. Without a
// job nothing happens.
void KLController::selectFileParaData() {
    // Any thread.
    withJob([](KLPrintFileBase *job) {
        job->setParamaterType(false);
        job->resetPrintParamater();
    });
}

// Does nothing without a job; the job lock is held for the whole calculation, so other users of
// the job wait for it.
void KLController::recalculatePrintRemainingTime() {
    // Any thread.
    withJob([](KLPrintFileBase *job) { job->recalculatePrintRemainingTime(); });
}
