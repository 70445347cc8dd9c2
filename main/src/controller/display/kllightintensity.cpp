/*
 * Turns a light level into an LED current and hands it to the exposure output. The base class
 * keeps the calibrated points in memory together with four limits, which start from the machine
 * settings and are widened by those points. setLightValue asks getCurrentValueByLightValue for the
 * current, which also writes the level to the file, and then sends the current through
 * m_pDataSend. The constructor leaves the table empty, so init reads the file first. Calibration
 * adds points with setCurrentValueByLightValue and then saves them with calibrationOver.
 */
#include "display/kllightintensity.h"

#include <QDebug>
#include <QSettings>

#include "devroot_qt.h"
#include "display/klrgbdatasendfb.h"
#include "config/printparamater.h"
#include "config/syncfile.h"
#include "config/logcategories.h"

namespace {

const char *const kLightFile = "/device/lightValue.ini";
const char *const kTableGroup = "LightToCurrent";
const char *const kSettingGroup = "settingValue";
const char *const kLightValueKey = "lightValue";

// A failed save is logged and goes no further; the callers get no result and carry on with the
// values in memory.
void syncSettings(QSettings &settings) {
    if (!saveSettings(settings)) {
        qCWarning(lcDisplay) << "light levels not saved:" << settings.fileName() << settings.status();
    }
}

}  // namespace

KLLightIntensityBase::KLLightIntensityBase(QObject *parent) : QObject(parent) {
    const PrintParamater p = creatPrintParamaterFromFile();
    m_islightIntensity = p.IslightIntensity;
    m_lightValue = p.DefaultLightValue;
    m_maxLight = p.MaxLight;
    m_minLight = p.MinLight;
    m_maxCurrent = p.MaxCurrent;
    m_minCurrent = p.MinCurrent;
    qCDebug(lcDisplay) << Q_FUNC_INFO << "m_islightIntensity : " << m_islightIntensity << "m_lightValue : " << m_lightValue
             << "m_maxLight : " << m_maxLight << "m_minLight : " << m_minLight << "m_maxCurrent : " << m_maxCurrent
             << "m_minCurrent : " << m_minCurrent;
}

// Deleting through the base pointer needs the complete output class, which the include brings in;
// the header only declares its name.
KLLightIntensityBase::~KLLightIntensityBase() { delete m_pDataSend; }

// Each limit moves on its own. With lights 0 to 1000 and currents 10 to 200, the point 1200 -> 150
// raises m_maxLight to 1200 and leaves m_maxCurrent at 200.
void KLLightIntensityBase::widenLimits(int lightValue, int current) {
    m_maxLight = qMax(m_maxLight, lightValue);
    m_minLight = qMin(m_minLight, lightValue);
    m_maxCurrent = qMax(m_maxCurrent, current);
    m_minCurrent = qMin(m_minCurrent, current);
}

int KLLightIntensityBase::getInitCurrentValue() {
    QSettings settings(devicePath(kLightFile), QSettings::IniFormat);
    settings.beginGroup(kTableGroup);
    // Emptied first, so a reload keeps no point that has left the file. The limits are not reset
    // here and can only widen.
    m_lightToCurrent.clear();
    for (const QString &key : settings.childKeys()) {
        const int lightValue = key.toInt();
        const int current = settings.value(key).toInt();
        m_lightToCurrent.insert(lightValue, current);
        widenLimits(lightValue, current);
    }
    settings.endGroup();
    settings.beginGroup(kSettingGroup);
    // Without a stored level the value already held stays, which on the first load is the
    // machine's default.
    if (settings.childKeys().contains(kLightValueKey)) {
        m_lightValue = settings.value(kLightValueKey).toInt();
        qCDebug(lcDisplay) << Q_FUNC_INFO << "get light value from ini file :" << m_lightValue;
    }
    settings.endGroup();
    qCDebug(lcDisplay) << Q_FUNC_INFO << "m_lightValue :" << m_lightValue;
    return m_lightValue;
}

void KLLightIntensityBase::storeLightValue(int lightValue) {
    QSettings settings(devicePath(kLightFile), QSettings::IniFormat);
    settings.beginGroup(kSettingGroup);
    settings.setValue(kLightValueKey, lightValue);
    settings.endGroup();
    syncSettings(settings);
}

int KLLightIntensityBase::getCurrentValueByLightValue(int lightValue) {
    if (!m_islightIntensity) {
        return -1;
    }
    // The limits are tested before the table, so a level at or past one takes that limit's
    // current; the level is stored as asked, not clamped.
    if (lightValue >= m_maxLight) {
        storeLightValue(lightValue);
        return m_maxCurrent;
    }
    if (lightValue <= m_minLight) {
        storeLightValue(lightValue);
        return m_minCurrent;
    }
    // The bracket starts as the whole range between the limits, which serve as its ends where the
    // table has no point on that side.
    int lowLight = m_minLight;
    int lowCurrent = m_minCurrent;
    int highLight = m_maxLight;
    int highCurrent = m_maxCurrent;
    // QMap runs through its keys in ascending order: points below the level keep raising the low
    // end, and the first one above it sets the high end and stops the loop. An exact point returns
    // at once, before the test for a flat bracket.
    for (auto it = m_lightToCurrent.cbegin(); it != m_lightToCurrent.cend(); ++it) {
        if (it.key() == lightValue) {
            storeLightValue(lightValue);
            return it.value();
        }
        if (it.key() < lightValue) {
            lowLight = it.key();
            lowCurrent = it.value();
        } else {
            highLight = it.key();
            highCurrent = it.value();
            break;
        }
    }
    // Returns before storeLightValue, so the file keeps the last level that had a current.
    if (lowCurrent >= highCurrent) {
        return -1;
    }
    // minLight < lightValue < maxLight here, so the bracket is never empty. The differences in 64 bits: the
    // table holds whatever numbers its file holds, and the span of two ints need not fit one.
    const float slope =
        static_cast<float>(qint64{highCurrent} - lowCurrent) / static_cast<float>(qint64{highLight} - lowLight);
    // For level 1500 between 1000 -> 100 and 2000 -> 300 the slope is 200 / 1000 = 0.2, the rise
    // 0.2 x 500 = 100 and the current 200.
    const qint64 rise = qRound64(slope * static_cast<float>(qint64{lightValue} - lowLight));
    // Within the bracket's currents, which the float's rounding may pass by a little.
    const int current = static_cast<int>(qBound(qint64{lowCurrent}, lowCurrent + rise, qint64{highCurrent}));
    storeLightValue(lightValue);
    qCDebug(lcDisplay) << Q_FUNC_INFO << "m_minCurrent :" << m_minCurrent << "m_maxCurrent :" << m_maxCurrent
             << "m_minLight :" << m_minLight << "m_maxLight :" << m_maxLight << "currentValue :" << current;
    return current;
}

int KLLightIntensityBase::getCurrentValueInMap(int lightValue) {
    // value() does not add a missing level to the table, as operator[] would, so a mere look-up
    // cannot put a point into what calibrationOver writes.
    const int value = m_lightToCurrent.value(lightValue, 0);
    qCDebug(lcDisplay) << Q_FUNC_INFO << "value : " << value;
    return value;
}

// Replaces the current of a level already in the table. The limits and the file stay as they are
// until calibrationOver.
void KLLightIntensityBase::setCurrentValueByLightValue(int current, int lightValue) {
    m_lightToCurrent.insert(lightValue, current);
    qCDebug(lcDisplay) << Q_FUNC_INFO << "lightValue : " << lightValue << "  currentValue : " << current;
}

void KLLightIntensityBase::calibrationOver() {
    QSettings settings(devicePath(kLightFile), QSettings::IniFormat);
    settings.beginGroup(kTableGroup);
    for (auto it = m_lightToCurrent.cbegin(); it != m_lightToCurrent.cend(); ++it) {
        settings.setValue(QString::number(it.key()), it.value());
        qCDebug(lcConfigKeys) << Q_FUNC_INFO << "key : " << it.key() << "  value : " << it.value();
        // Widened here too, so new points outside the old limits count without reading the file
        // again.
        widenLimits(it.key(), it.value());
    }
    settings.endGroup();
    syncSettings(settings);
}

int KLLightIntensityBase::getLightValue() const {
    qCDebug(lcDisplay) << Q_FUNC_INFO << "m_lightValue :" << m_lightValue;
    return m_lightValue;
}

bool KLLightIntensityBase::getIslightIntensity() const {
    qCDebug(lcDisplay) << Q_FUNC_INFO << "m_islightIntensity : " << m_islightIntensity;
    return m_islightIntensity;
}

QVariantMap KLLightIntensityBase::getLightIntensityBestValue() {
    QVariantMap lightMap;
    lightMap["maxLight"] = m_islightIntensity ? m_maxLight : 20000;
    lightMap["minLight"] = m_islightIntensity ? m_minLight : 0;
    qCDebug(lcDisplay) << Q_FUNC_INFO << "lightMap[maxLight] :  " << lightMap["maxLight"] << "  lightMap[minLight] : "
             << lightMap["minLight"];
    return lightMap;
}

// ---- KLLightIntensityQspi ----

KLLightIntensityQspi::KLLightIntensityQspi(QObject *parent) : KLLightIntensityBase(parent) {
    m_pDataSend = new KLRGBDataSendFb();
}

void KLLightIntensityQspi::openLight() { m_pDataSend->openLight(true); }

void KLLightIntensityQspi::closeLight() { m_pDataSend->closeLight(); }

void KLLightIntensityQspi::setCurrentValue(int current) { m_pDataSend->setlightIntensity(current); }

bool KLLightIntensityQspi::setLightValue(int lightValue) {
    const int current = getCurrentValueByLightValue(lightValue);
    if (current == -1) {
        return false;
    }
    // The level is taken over only once it has a current, so a refused level leaves m_lightValue
    // unchanged.
    setCurrentValue(current);
    m_lightValue = lightValue;
    qCDebug(lcDisplay) << Q_FUNC_INFO << "m_lightValue :" << m_lightValue;
    return true;
}

// The argument is evaluated first, so table, limits and stored level are loaded before the
// look-up. With calibration off the look-up gives -1 and no current is sent.
void KLLightIntensityQspi::init() { setLightValue(getInitCurrentValue()); }
