// The user machine-parameter file: its own reading rules laid over g_printParamater from the store's one
// reading of the file, and the save of the user print parameters through the store's one save.
#include <QDebug>

#include "config/globalfunc.h"
#include "config/klparsefilemanager.h"
#include "config/printparamater.h"
#include "config/logcategories.h"

namespace {

// Conversions of the user file, taken from the store's reading of it (the file is read once, by the store);
// a key the file lacks leaves its member alone.
struct UserFileReader {
    const KLParseFileManager &store;

    bool text(const char *key, QString *out) const {
        const QString name = QLatin1String(key);
        if (!store.containsKey(name)) {
            return false;
        }
        *out = store.getStringValueFromTorveMachine(name);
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

// The file's keys by what they set; each reader leaves a key the file lacks alone.
#define DEC(name) r.decimal(#name, p.name)
#define WHOLE(name) r.whole(#name, p.name)
#define FLAG(name) r.flag(#name, p.name)
#define TEXT(name) r.str(#name, p.name)

// The adaptive lift: its switch, the reference values and the bounds of each adapted value.
void readAdaptive(const UserFileReader &r, PrintParamater &p) {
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
}

// The cushion move: speed, light-off delay and thickness with their bounds.
void readCushion(const UserFileReader &r, PrintParamater &p) {
    DEC(CushionSpeed);
    DEC(CushionMinSpeed);
    DEC(CushionMaxSpeed);
    DEC(CushionDelayLight);
    DEC(CushionMinDelayLight);
    DEC(CushionMaxDelayLight);
    DEC(CushionThickness);
    DEC(CushionMinThickness);
    DEC(CushionMaxThickness);
}

// The panel and the image sent to it: resolutions, pixel size, mirroring, rotation and scaling.
void readPanel(const UserFileReader &r, PrintParamater &p) {
    FLAG(IsCompress);
    if (p.IsCompress) {
        WHOLE(CompressResolutionX);
        WHOLE(CompressResolutionY);
    }
    FLAG(HaveImageScalRatio);
    FLAG(IsHorizontal);
    FLAG(IsMirroredX);
    WHOLE(NMaskMax);
    WHOLE(OriginalResolutionX);
    WHOLE(OriginalResolutionY);
    DEC(PixelX);
    pixelFloor(p.PixelX);
    DEC(PixelY);
    pixelFloor(p.PixelY);
    DEC(PrintScalRatioX);
    DEC(PrintScalRatioY);
    TEXT(RgbRange);
    WHOLE(RotateAngle);
    TEXT(SendImageType);
}

// Exposure, light and the Z axis: exposure times and their bounds, light values, lift and rise moves.
void readExposureAndMotion(const UserFileReader &r, PrintParamater &p) {
    WHOLE(BottomExposureNum);
    WHOLE(DefaultLightValue);
    WHOLE(DelayLight);
    WHOLE(EleSpeed);
    WHOLE(HelicalPitch);
    WHOLE(InitExposure);
    FLAG(IslightIntensity);
    WHOLE(LevelHeight);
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
    r.tenths("PrintExposure", p.PrintExposure);
    WHOLE(PrintHeight);
    WHOLE(ReadyRiseDistance);
    WHOLE(ReadyRiseHeight);
    WHOLE(ReadyRiseSpeed);
    WHOLE(ReadyRiseSum);
    FLAG(ReadyRiseSwitch);
}

// The resin feed, the liquid checks, the pre-heating and the air purifier.
void readFeedAndHeat(const UserFileReader &r, PrintParamater &p) {
    FLAG(AutoFeedShow);
    FLAG(AirPurifyMode);
    FLAG(AutoFeedAndPreHeat);
    FLAG(AutoFeedSwitch);
    FLAG(ExternalMotor);
    TEXT(ExternalName);
    WHOLE(FeedBackDelayMax);
    WHOLE(FeedBackDelayMin);
    WHOLE(FeedModuleCheckTime);
    WHOLE(FeedDelayMax);
    WHOLE(FeedDelayMin);
    WHOLE(FeedDelayValue);
    WHOLE(LiquidCheckMaxTime);
    WHOLE(LiquidCheckTime);
    WHOLE(LiquidFeedBackCheckMaxTime);
    WHOLE(LiquidFeedBackCheckMinTime);
    WHOLE(LiquidFeedBackCheckTime);
    FLAG(ManualFeedBackSwitch);
    FLAG(ManualFeedSwitch);
    WHOLE(PreHeatMax);
    WHOLE(PreHeatMin);
    FLAG(PreHeatSwitch);
    DEC(PreHeatTemperature);
    WHOLE(TempCheckMaxTime);
    WHOLE(TempCheckMinTime);
    WHOLE(TempCheckTime);
    WHOLE(TempKeepMaxTime);
    WHOLE(TempKeepMinTime);
    WHOLE(TempKeepTime);
}

// The device itself: its ports and style, the time-lapse and the screen brightness bounds.
void readDevice(const UserFileReader &r, PrintParamater &p) {
    FLAG(DelayPhotographySwitch);
    WHOLE(DelayPhotographyLayers);
    WHOLE(DelayPhotographyMax);
    WHOLE(DelayPhotographyMin);
    TEXT(DevName);
    FLAG(Needcheck);
    TEXT(PrinterStyle);
    WHOLE(ScreenBrighMax);
    WHOLE(ScreenBrighMin);
    TEXT(SerialName);
    TEXT(SendSerialModelType);
}

#undef DEC
#undef WHOLE
#undef FLAG
#undef TEXT

}  // namespace

void parseUserMachinePara() {
    qCDebug(lcConfig) << "globalFunc::parseUserMachinePara";
    const UserFileReader r{*KLParseFileManager::getInstance()};
    editPrintParamater([&](PrintParamater &p) {
        readAdaptive(r, p);
        readCushion(r, p);
        readPanel(r, p);
        readExposureAndMotion(r, p);
        readFeedAndHeat(r, p);
        readDevice(r, p);
    });
}

void saveUserMachinePara() {
    qCDebug(lcConfig) << "globalFunc::saveUserMachinePara";
    KLParseFileManager *store = KLParseFileManager::getInstance();
    const PrintParamater p = readPrintParamater();
    QList<QPair<QString, QVariant>> values = {
        {"InitExposure", static_cast<int>(p.InitExposure)},
        {"PrintExposure", qRound(static_cast<double>(p.PrintExposure) * 10.0)},
        {"PrintHeight", static_cast<int>(p.PrintHeight)},
        {"EleSpeed", static_cast<int>(p.EleSpeed)},
        {"DelayLight", static_cast<int>(p.DelayLight)},
        {"BottomExposureNum", static_cast<int>(p.BottomExposureNum)},
    };
    if (store->getBoolValueFromTorveMachine("HaveImageScalRatio")) {
        values.append({"PrintScalRatioX", QString::number(p.PrintScalRatioX, 'f', 2)});
        values.append({"PrintScalRatioY", QString::number(p.PrintScalRatioY, 'f', 2)});
    }
    if (store->getBoolValueFromTorveMachine("DelayPhotographyShow")) {
        values.append({"DelayPhotographySwitch", p.DelayPhotographySwitch});
        values.append({"DelayPhotographyLayers", static_cast<int>(p.DelayPhotographyLayers)});
    }
    if (!store->saveValues(values)) {
        qCWarning(lcConfig) << "globalFunc::saveUserMachinePara: saving the user print parameters failed";
    }
}
