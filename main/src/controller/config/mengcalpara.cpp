/*
 * Fills the mask calibration parameters from one product's group of an INI file. Some keys
 * overwrite the caller's value even when absent, others only when present, so the defaults in para
 * matter; members not read here stay as they were.
 */
#include "config/mengcalpara.h"

#include <QFileInfo>
#include <QSettings>
#include <QTextCodec>

#include "devroot_qt.h"

int readMengCalPara(const QString &product, MengCalibratePara &para) {
    const QString path = devicePath(MENG_CALIBRATE_INI_PATH);
    if (!QFileInfo::exists(path)) {
        return -1;
    }
    QSettings ini(path, QSettings::IniFormat);
    // Has to be set before the first value is read, because it governs how the file's text is
    // decoded.
    ini.setIniCodec(QTextCodec::codecForName("UTF-8"));
    ini.beginGroup(product);
    // A missing key gives an empty text, and 0 through number.
    const auto text = [&ini](const char *key) { return ini.value(key).toString(); };
    const auto number = [&ini](const char *key) { return ini.value(key).toInt(); };

    para.needcheck = text("needcheck") == "true";
    if (ini.contains("needSetCurrent")) {
        para.needSetCurrent = text("needSetCurrent") == "true";
    }
    para.devName = text("devName");
    para.strCalModels = text("strCalModels");
    // An empty devName also covers a product without a group. needcheck and strCalModels have been
    // overwritten by then.
    if (para.devName.isEmpty()) {
        ini.endGroup();
        return -2;
    }
    para.mirrored = text("mirrored");
    para.nMultipleRow = static_cast<int16_t>(number("nMultipleRow"));
    para.nMultipleCol = static_cast<int16_t>(number("nMultipleCol"));
    para.screenBrighMax = static_cast<unsigned>(number("screenBrighMax"));
    para.screenBrighMin = static_cast<unsigned>(number("screenBrighMin"));
    para.nMaskMax = static_cast<unsigned>(number("nMaskMax"));
    para.iThreshold = number("iThreshold");
    para.nBrightTargetIni = static_cast<unsigned>(number("nBrightTargetIni"));
    if (!text("nUniPercentMin").isEmpty()) {
        para.nUniPercentMin = text("nUniPercentMin").toUInt();
    }
    if (!text("fStartPosX").isEmpty()) {
        para.strStartPosX = text("fStartPosX");
    }
    if (!text("fStartPosY").isEmpty()) {
        para.strStartPosY = text("fStartPosY");
    }
    // fPhysicalX decides for both: if it is present without fPhysicalY, the latter becomes 0.
    if (ini.contains("fPhysicalX")) {
        para.fPhysicalX = ini.value("fPhysicalX").toFloat();
        para.fPhysicalY = ini.value("fPhysicalY").toFloat();
    }
    para.bCalToolAutoWalk = text("bCalToolAutoWalk") == "true";
    // A missing key was read as 0, so it ends up as 2; a stored 1 is kept.
    if (para.nMultipleRow < 1) {
        para.nMultipleRow = 2;
    }
    if (para.nMultipleCol < 1) {
        para.nMultipleCol = 2;
    }
    ini.endGroup();
    return 0;
}
