// The user machine-parameter file: a second, direct read into g_printParamater, and the save of the user
// print parameters.
#include <QDebug>
#include <QSettings>

#include "devroot_qt.h"
#include "config/globalfunc.h"
#include "config/klparsefilemanager.h"
#include "config/printparamater.h"
#include "config/logcategories.h"

namespace {

// Conversions of the user file; a key the file lacks leaves its member alone.
struct UserFileReader {
    QSettings &settings;

    bool text(const char *key, QString *out) const {
        if (!settings.contains(QLatin1String(key))) {
            return false;
        }
        *out = settings.value(QLatin1String(key)).toString();
        return true;
    }
    void decimal(const char *key, double &m) const {
        QString t;
        if (text(key, &t)) m = t.toDouble();
    }
    void decimal(const char *key, float &m) const {
        QString t;
        if (text(key, &t)) m = t.toFloat();
    }
    void truncated(const char *key, int32_t &m) const {
        QString t;
        if (text(key, &t)) m = static_cast<int32_t>(t.toDouble());
    }
    void whole(const char *key, int32_t &m) const {
        QString t;
        if (text(key, &t)) m = t.toInt();
    }
    void whole(const char *key, uint32_t &m) const {
        QString t;
        if (text(key, &t)) m = static_cast<uint32_t>(t.toInt());
    }
    void whole(const char *key, uint16_t &m) const {
        QString t;
        if (text(key, &t)) m = static_cast<uint16_t>(t.toInt() & 0xFFFF);
    }
    void flag(const char *key, bool &m) const {
        QString t;
        if (text(key, &t)) {
            const QString v = t.toLower();
            m = !(v.isEmpty() || v == "0" || v == "false");
        }
    }
    void str(const char *key, std::string &m) const {
        QString t;
        if (text(key, &t)) m = t.toStdString();
    }
    void tenths(const char *key, float &m) const {
        QString t;
        if (text(key, &t)) m = t.toFloat() / 10.0f;
    }
};

// Pixel sizes below 5 micrometres are not real panels; keep the slicer's usual 50.
void pixelFloor(float &pixel) {
    if (static_cast<int>(pixel * 1000.0f) <= 4) {
        pixel = 0.05f;
    }
}

}  // namespace

void parseUserMachinePara() {
    qCDebug(lcConfig) << "globalFunc::parseUserMachinePara";
    QSettings settings(devicePath(USER_MACHINE_PARA_FILE_PATH), QSettings::IniFormat);
    const UserFileReader r{settings};
    editPrintParamater([&](PrintParamater &p) {
#define DEC(name) r.decimal(#name, p.name)
#define WHOLE(name) r.whole(#name, p.name)
#define FLAG(name) r.flag(#name, p.name)
#define TEXT(name) r.str(#name, p.name)
        DEC(AdaptiveBottomDelayLight);
        DEC(AdaptiveBottomPrintHeight);
        DEC(AdaptiveBottomSpeed);
        r.truncated("AdaptiveBufferSize", p.AdaptiveBufferSize);
        DEC(AdaptiveCushionHeight);
        DEC(AdaptiveCushionSpeed);
        DEC(AdaptiveDelayLightCoefficient);
        DEC(AdaptiveInitialDistance);
        DEC(AdaptiveMaxCushionHeight);
        DEC(AdaptiveMaxCushionSpeed);
        DEC(AdaptiveMaxDelayLight);
        DEC(AdaptiveMaxPrintHeight);
        DEC(AdaptiveMaxSpeed);
        DEC(AdaptiveMinCushionHeight);
        DEC(AdaptiveMinCushionSpeed);
        DEC(AdaptiveMinDelayLight);
        DEC(AdaptiveMinPrintHeight);
        DEC(AdaptiveMinSeed);
        DEC(AdaptivePrintHeightCoefficient);
        DEC(AdaptiveReferenceDistance);
        DEC(AdaptiveReferenceSpeed);
        DEC(AdaptiveSpeedCoefficient);
        FLAG(AdaptiveSwitch);
        FLAG(AutoFeedShow);
        FLAG(AirPurifyMode);
        FLAG(AutoFeedAndPreHeat);
        FLAG(AutoFeedSwitch);
        WHOLE(BottomExposureNum);
        DEC(CushionSpeed);
        DEC(CushionMinSpeed);
        DEC(CushionMaxSpeed);
        DEC(CushionDelayLight);
        DEC(CushionMinDelayLight);
        DEC(CushionMaxDelayLight);
        DEC(CushionThickness);
        DEC(CushionMinThickness);
        DEC(CushionMaxThickness);
        FLAG(IsCompress);
        if (p.IsCompress) {
            WHOLE(CompressResolutionX);
            WHOLE(CompressResolutionY);
        }
        WHOLE(DefaultLightValue);
        WHOLE(DelayLight);
        FLAG(DelayPhotographySwitch);
        WHOLE(DelayPhotographyLayers);
        WHOLE(DelayPhotographyMax);
        WHOLE(DelayPhotographyMin);
        TEXT(DevName);
        WHOLE(EleSpeed);
        FLAG(ExternalMotor);
        TEXT(ExternalName);
        WHOLE(FeedBackDelayMax);
        WHOLE(FeedBackDelayMin);
        WHOLE(FeedModuleCheckTime);
        WHOLE(FeedDelayMax);
        WHOLE(FeedDelayMin);
        WHOLE(FeedDelayValue);
        FLAG(HaveImageScalRatio);
        WHOLE(HelicalPitch);
        WHOLE(InitExposure);
        FLAG(IsHorizontal);
        FLAG(IsMirroredX);
        FLAG(IslightIntensity);
        WHOLE(LevelHeight);
        WHOLE(LiquidCheckMaxTime);
        WHOLE(LiquidCheckTime);
        WHOLE(LiquidFeedBackCheckMaxTime);
        WHOLE(LiquidFeedBackCheckMinTime);
        WHOLE(LiquidFeedBackCheckTime);
        FLAG(ManualFeedBackSwitch);
        FLAG(ManualFeedSwitch);
        WHOLE(MaxCurrent);
        WHOLE(MaxDelayLight);
        WHOLE(MaxExposureLayersNum);
        WHOLE(MaxInitExposure);
        WHOLE(MaxLight);
        WHOLE(MaxMotorSpeed);
        WHOLE(MaxPrintExposure);
        WHOLE(MaxRiseHeight);
        WHOLE(MinCurrent);
        WHOLE(MinDelayLight);
        WHOLE(MinExposureLayersNum);
        WHOLE(MinInitExposure);
        WHOLE(MinLight);
        WHOLE(MinMotorSpeed);
        WHOLE(MinPrintExposure);
        WHOLE(MinRiseHeight);
        WHOLE(NMaskMax);
        FLAG(Needcheck);
        WHOLE(OriginalResolutionX);
        WHOLE(OriginalResolutionY);
        DEC(PixelX);
        pixelFloor(p.PixelX);
        DEC(PixelY);
        pixelFloor(p.PixelY);
        WHOLE(PreHeatMax);
        WHOLE(PreHeatMin);
        FLAG(PreHeatSwitch);
        DEC(PreHeatTemperature);
        r.tenths("PrintExposure", p.PrintExposure);
        WHOLE(PrintHeight);
        TEXT(PrinterStyle);
        DEC(PrintScalRatioX);
        DEC(PrintScalRatioY);
        WHOLE(ReadyRiseDistance);
        WHOLE(ReadyRiseHeight);
        WHOLE(ReadyRiseSpeed);
        WHOLE(ReadyRiseSum);
        FLAG(ReadyRiseSwitch);
        TEXT(RgbRange);
        WHOLE(RotateAngle);
        WHOLE(ScreenBrighMax);
        WHOLE(ScreenBrighMin);
        TEXT(SendImageType);
        TEXT(SerialName);
        TEXT(SendSerialModelType);
        WHOLE(TempCheckMaxTime);
        WHOLE(TempCheckMinTime);
        WHOLE(TempCheckTime);
        WHOLE(TempKeepMaxTime);
        WHOLE(TempKeepMinTime);
        WHOLE(TempKeepTime);
#undef DEC
#undef WHOLE
#undef FLAG
#undef TEXT
    });
}

void saveUserMachinePara() {
    qCDebug(lcConfig) << "globalFunc::saveUserMachinePara";
    KLParseFileManager *store = KLParseFileManager::getInstance();
    const PrintParamater p = readPrintParamater();

    // Into the map first, then each key to the file the store reads from, so a later refill of
    // g_printParamater (which reads the map) keeps what was saved.
    QStringList keys = {"InitExposure", "PrintExposure", "PrintHeight", "EleSpeed", "DelayLight",
                        "BottomExposureNum"};
    store->setIntValueToTorveMachine("InitExposure", static_cast<int>(p.InitExposure));
    store->setIntValueToTorveMachine("PrintExposure", qRound(static_cast<double>(p.PrintExposure) * 10.0));
    store->setIntValueToTorveMachine("PrintHeight", p.PrintHeight);
    store->setIntValueToTorveMachine("EleSpeed", p.EleSpeed);
    store->setIntValueToTorveMachine("DelayLight", static_cast<int>(p.DelayLight));
    store->setIntValueToTorveMachine("BottomExposureNum", static_cast<int>(p.BottomExposureNum));
    if (store->getBoolValueFromTorveMachine("HaveImageScalRatio")) {
        store->setStringValueToTorveMachine("PrintScalRatioX", QString::number(p.PrintScalRatioX, 'f', 2));
        store->setStringValueToTorveMachine("PrintScalRatioY", QString::number(p.PrintScalRatioY, 'f', 2));
        keys << "PrintScalRatioX" << "PrintScalRatioY";
    }
    if (store->getBoolValueFromTorveMachine("DelayPhotographyShow")) {
        store->setBoolValueToTorveMachine("DelayPhotographySwitch", p.DelayPhotographySwitch);
        store->setIntValueToTorveMachine("DelayPhotographyLayers", static_cast<int>(p.DelayPhotographyLayers));
        keys << "DelayPhotographySwitch" << "DelayPhotographyLayers";
    }
    for (const QString &key : keys) {
        if (!store->saveValueToTorveMachineFile(key)) {
            qCWarning(lcConfig) << "globalFunc::saveUserMachinePara: saving" << key << "failed";
        }
    }
}
