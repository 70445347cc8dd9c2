/*
 * Runs a print from a sliced file: it checks the file, turns each layer into an exposure image and
 * commands the motion board. parsePrintFileBySuffix has to succeed first, because it opens the
 * reader, loads the layer tables, allocates the image and fills the shared PrintFileData that the
 * later steps read. For a layer, parseOnePrintImage builds m_image, sendPrintImage hands it to the
 * display and motorMove commands lift and exposure; the position waits go through positionWait and
 * endOfMove. Distance windows carry history from layer to layer to set light-off delay, lift and
 * speed, so beginPrintRun must refill them before a run. The time and area estimates use the same
 * parameters and layer values.
 */
#include "print/klprintfilekldlpv4.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "config/cuslangmanager.h"
#include "devroot_qt.h"
#include "display/exposurelight.h"
#include "display/klrgbdatasendfb.h"
#include "config/globalfunc.h"
#include "motion/motionboard.h"
#include "motion/zaxis.h"
#include "maskfile/maskfile.h"
#include "print/pngencode.h"
#include "print/printevents.h"
#include "config/uiglobals.h"
#include "config/logcategories.h"
#include "config/syncfile.h"


namespace {
// The paths are fixed, so the previews of a newly checked file replace those of the file before
// it.
const char *const kFrontPreview = "/usr/bin/Tessaron/FrontImag.png";
const char *const kTopPreview = "/usr/bin/Tessaron/TopImag.png";

using Clock = std::chrono::steady_clock;


// Writes preview index of the reader as an RGB PNG; true when written.
bool writePreview(KLDLPV4::KLDLPV4Read &reader, size_t index, const char *devicePathText) {
    const std::vector<KLDLPV4::PreView *> previews = reader.preViews();
    // A missing, null or empty preview just yields false; the caller then leaves the stored
    // preview path alone.
    if (index >= previews.size() || previews[index] == nullptr || previews[index]->m_ImageData.empty()) {
        return false;
    }
    const KLDLPV4::PreView *preview = previews[index];
    const std::vector<unsigned char> rgb =
        preview->decodeImg(preview->m_ImageData.data(), static_cast<unsigned>(preview->m_ImageData.size()));
    // Three bytes per pixel, so a 400 x 300 preview must decode to 360000 bytes. The encoder gets
    // a bare pointer and the dimensions, so a buffer of another size must not reach it. The cast
    // comes first so that the product is computed in size_t.
    const size_t expected = static_cast<size_t>(preview->m_ResolutionX) * preview->m_ResolutionY * 3;
    if (rgb.empty() || rgb.size() != expected) {
        return false;
    }
    const QByteArray png = encodeRgbPng(rgb.data(), static_cast<int>(preview->m_ResolutionX),
                                        static_cast<int>(preview->m_ResolutionY));
    // An empty PNG stops at the && and leaves the image already on disk untouched.
    const bool written = !png.isEmpty() && writeFileAtomically(devicePath(devicePathText), png);
    qCDebug(lcPrint) << "ret : " << (written ? 1 : 0);
    return written;
}

// The accepted file's header and print parameters, as the print screens and the job read them.
void storeFileData(const QString &path, const std::string &tag, int version, const KLDLPV4::HeaderSettings &h,
                   const KLDLPV4::PrintParameters &pp) {
    // Drops the fraction, then keeps the low 16 bits: 2.9 becomes 2 and -1 becomes 65535. The step
    // through long long matters because converting an out-of-range float straight to uint16_t is
    // undefined.
    const auto to16 = [](float v) { return static_cast<uint16_t>(static_cast<long long>(v)); };
    const QString fileName = QFileInfo(path).fileName();
    editPrintFileData([&](PrintFileData &d) {
        d.FileName = fileName.toStdString();
        d.FilePath = path.toStdString();
        d.FileTag = tag;
        d.FileMachineName = h.m_MachineName;
        d.FileVersion = static_cast<uint16_t>(version);
        d.ResolutionX = h.m_ResolutionX;
        d.ResolutionY = h.m_ResolutionY;
        // %f keeps six decimals, which rounds away the noise of a float: 0.05f is stored as
        // "0.050000".
        d.BedSizeX = QString::asprintf("%f", static_cast<double>(h.m_BedSizeX)).toStdString();
        d.BedSizeY = QString::asprintf("%f", static_cast<double>(h.m_BedSizeY)).toStdString();
        // Fits in 16 bits because parsePrintFileBySuffix has already refused counts above 65535.
        d.SliceLayerCount = static_cast<uint16_t>(h.m_LayerCount);
        d.LayerThickness = QString::asprintf("%f", static_cast<double>(h.m_LayerHeight)).toStdString();
        d.PrintExposure = pp.m_ExposureTime;
        d.DelayLight = to16(pp.m_LightOffDelay);
        d.PrintHeight = to16(pp.m_LiftHeight);
        // The division comes before the fraction is dropped: 200 in the file gives 3.33 and is
        // stored as 3.
        d.EleSpeed = to16(pp.m_LiftSpeed / 60.0f);
        d.FileParam5 = to16(pp.m_RetractSpeed);
        d.FileHeaderWord0 = h.m_LightPwm;
        d.InitExposure = to16(pp.m_BottomExposureTime);
        d.BottomExposureNum = static_cast<uint16_t>(pp.m_BottomLayerCount);
        d.FileParam1 = to16(pp.m_BottomLiftHeight);
        d.FileParam2 = to16(pp.m_BottomLiftSpeed);
        d.CushionThickness = pp.m_CushionHeight;
        d.CushionSpeed = pp.m_CushionSpeed;
        d.CushionDelayLight = pp.m_CushionDelay;
        d.FileHeaderWord1 = h.m_BottomLightPwm;
        d.PrintTotalTime = static_cast<double>(h.m_PrintTime);
        d.TotalVolume = pp.m_VolumeMl;
    });
}

}  // namespace

KLPrintFileKldlpv4::KLPrintFileKldlpv4(const QString &path, const PrintParamater &params, bool paramType,
                                       QObject *parent)
    : KLPrintFileBase(path, params, paramType, parent) {
    m_pDataSend = new KLRGBDataSendFb();
    // Reads params(), so it relies on the base class having been constructed with them.
    initAdaptiveParameters();
}

KLPrintFileKldlpv4::~KLPrintFileKldlpv4() {
    // The pool tasks read the file and the buffers: they end before any of it goes.
    stopAndWait();
    m_dlpRead.closeDlpFile();
}

// ---- File check ----

bool KLPrintFileKldlpv4::parsePrintFileBySuffix(QString &errorMessage) {
    static const char *sig = "virtual bool KLPrintFileKldlpv4::parsePrintFileBySuffix(QString&)";
    QString path;
    {
        // The lock covers just the clean-up and copy of the path; the slow file reading below
        // works on the copy without holding it.
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_printFilePath.replace("//", "/");
        path = m_printFilePath;
    }
    qCDebug(lcPrint) << sig << "CurrentPrintFilePath : " << path;
    const int opened = m_dlpRead.openDlpFile(path.toStdString(), false);
    if (opened < 0) {
        qCWarning(lcPrint) << sig << "open fail : " << opened;
        return false;
    }
    std::string tag;
    int version = 0;
    if (m_dlpRead.getFileVersion(path.toLocal8Bit().constData(), tag, version) == -1) {
        qCWarning(lcPrint) << sig << "get File Header fail : ";
        return false;
    }
    const char *timeFormat = "yyyy-MM-dd hh:mm:ss.zzz";
    qCDebug(lcPrint) << sig << "parse head begin : " << QDateTime::currentDateTime().toString(timeFormat);
    // The three results are judged at different points. A bad header or bad parameters end the
    // check right below, without a text in errorMessage, while a failed preview read is held back
    // and reported with the data errors further down.
    const int header = m_dlpRead.readHeader();
    const int previews = m_dlpRead.readPreviews();
    const int parameters = m_dlpRead.readPrintParameters();
    qCDebug(lcPrint) << sig << "parse head end : " << QDateTime::currentDateTime().toString(timeFormat);
    const KLDLPV4::HeaderSettings *h = m_dlpRead.headerSettings();
    const KLDLPV4::PrintParameters *pp = m_dlpRead.printParameters();
    if (header != 0 || parameters != 0 || h == nullptr || pp == nullptr) {
        qCWarning(lcPrint) << sig << "get File Header fail : " << header << parameters;
        return false;
    }

    // This happens before the tag, version and machine checks, so a file refused by one of those
    // may already have replaced the preview images.
    const bool front = writePreview(m_dlpRead, 0, kFrontPreview);
    const bool top = writePreview(m_dlpRead, 1, kTopPreview);
    // A path is set only if its image was written; otherwise the earlier value stays.
    editPrintFileData([front, top](PrintFileData &d) {
        if (front) {
            d.FrontPreviewPath = kFrontPreview;
        }
        if (top) {
            d.TopPreviewPath = kTopPreview;
        }
    });

    // Both tags begin with KLQM3D, so a tag is refused exactly when it lacks that six-character
    // start. A tag shorter than that also compares unequal.
    if (tag.compare(0, 6, "KLQM3D") != 0 && tag.compare(0, 8, "KLQM3DV2") != 0) {
        qCWarning(lcPrint) << sig << "check head fail! ";
        return false;
    }
    // Version 4 passes, 5 and above are refused.
    if (version >= 5) {
        qCDebug(lcPrint) << sig << "Version too low!";
        errorMessage = g_curLangManager.text("objVerTooLowPleaseUpgrade");
        return false;
    }

    const PrintParamater p = params();
    // A negative setting counts as 0, so it cannot raise the height limit. With LevelHeight 200
    // and MaxRiseHeight 10 the limit is 190, and 2000 layers of 0.05 make 100, which fits.
    const float maxRise = p.MaxRiseHeight < 0 ? 0.0f : static_cast<float>(p.MaxRiseHeight);
    const float height = static_cast<float>(h->m_LayerCount) * h->m_LayerHeight;
    // The resolution has to match exactly, not just fit, while the height may be anything up to
    // the limit.
    if (static_cast<int>(h->m_ResolutionX) != p.OriginalResolutionX ||
        static_cast<int>(h->m_ResolutionY) != p.OriginalResolutionY ||
        height > static_cast<float>(p.LevelHeight) - maxRise) {
        qCDebug(lcPrint) << sig << "File and model do not match";
        errorMessage = g_curLangManager.text("objModelMismatchMachine");
        return false;
    }
    // Every table the print needs is read before the file is accepted: a file whose tables cannot be read,
    // or whose layer table holds fewer layers than the header counts, would otherwise fail only after the
    // platform has moved. The tables are read once per open (a second read would append to them).
    auto tablesRead = [this, h] {
        using Reader = KLDLPV4::KLDLPV4Read;
        // tablesRead is the last test in the condition below, so the tables are read only for a
        // file that passed the cheaper checks.
        if (m_dlpRead.readSlicerInfo() != Reader::ReadOk) {
            return false;
        }
        if (m_dlpRead.layerDef().empty() &&
            (m_dlpRead.readLayerDefs() != Reader::ReadOk || m_dlpRead.readLayerDefExs() != Reader::ReadOk)) {
            return false;
        }
        // Both tables are indexed by layer number while printing, so each must cover the whole
        // header count; extra entries do no harm to the check.
        return m_dlpRead.layerDef().size() >= h->m_LayerCount && m_dlpRead.layerDefEx().size() >= h->m_LayerCount;
    };
    // The layer count is held in 16 bits and the layer height divides the volume and cushion computations:
    // a file beyond either cannot be printed as it says.
    if (h->m_LayerCount == 0 || h->m_LayerCount > 65535 || !(h->m_LayerHeight > 0.0f) || h->m_ResolutionX == 0 ||
        h->m_ResolutionY == 0 || !(pp->m_ExposureTime > 0) || !(pp->m_BottomExposureTime > 0) ||
        !(pp->m_BottomLiftHeight > 0) || !(pp->m_BottomLiftSpeed > 0) || pp->m_BottomLayerCount == 0 ||
        previews != KLDLPV4::KLDLPV4Read::ReadOk || !tablesRead()) {
        // The tests are written as !(x > 0) so that a NaN is refused like zero or a negative
        // value. A NaN layer height does get past the machine check above, since its > comparison
        // is false, and ends here.
        qCWarning(lcPrint) << sig << "data error";
        errorMessage = g_curLangManager.text("objModelDataErr");
        return false;
    }

    // The file is accepted from here on. Until this point the stored header and print parameters
    // are still those of the previous file.
    allocateImage(h->m_ResolutionX, h->m_ResolutionY);
    storeFileData(path, tag, version, *h, *pp);
    emit sigTotalVolume(pp->m_VolumeMl);
    rebuildLayerValues();
    qCDebug(lcPrint) << sig << "printParameters->m_VolumeMl : " << pp->m_VolumeMl;
    return true;
}

// Publishes one m_AreaFigure per layer, with the index equal to the layer number. The delay
// windows and the time estimates look layers up in this vector, so its order must stay that of the
// layer table.
void KLPrintFileKldlpv4::rebuildLayerValues() {
    const std::vector<KLDLPV4::LayerDef *> table = m_dlpRead.layerDef();
    std::vector<uint32_t> values;
    values.reserve(table.size());
    for (const KLDLPV4::LayerDef *entry : table) {
        values.push_back(entry->m_AreaFigure);
    }
    uint16_t count = 0;
    editPrintFileData([&](PrintFileData &d) {
        d.MaxLayerGraphOutlineVec = std::move(values);
        count = d.SliceLayerCount;
    });
    qCDebug(lcPrint) << " g_sPrintFileData.SliceLayerCount is " << count << ",layerDefs.size() is " << table.size();
}

// ---- Layer images ----

void KLPrintFileKldlpv4::parseOnePrintImage() {
    // One snapshot serves the whole call, so layer number, count and resolution belong together
    // even if the shared data is edited meanwhile.
    const PrintFileData d = readPrintFileData();
    const uint32_t i = d.CurrentLayer;
    if (i == 0) {
        rebuildLayerValues();
    }
    // Past the last layer there is nothing to build, and neither the success nor the failure flag
    // is set.
    if (i >= d.SliceLayerCount) {
        return;
    }
    const std::vector<KLDLPV4::LayerDef *> table = m_dlpRead.layerDef();
    const std::vector<KLDLPV4::LayerDefEx *> extended = m_dlpRead.layerDefEx();
    if (table.size() <= i || extended.size() <= i) {
        qCWarning(lcPrint) << "layer" << i << "is not in the layer table";
        m_bParseFileFailed = true;
        return;
    }
    // The layer goes from its code straight into the exposure image: no gray image, nothing allocated
    // once the code buffer has grown to the largest layer.
    const KLDLPV4::HeaderSettings *header = m_dlpRead.headerSettings();
    // The null test comes first because the key is taken from the header. m_layerCode is reused
    // from layer to layer.
    const bool read =
        header != nullptr && table[i]->readCode(m_dlpRead, i, header->m_EncryptionKey, m_layerCode);
    // The panel has to be set before imageBytes() is compared with the capacity below. The mask is
    // fetched anew for each layer.
    m_imageBuilder.setPanel(d.ResolutionX, d.ResolutionY, MaskFile::currentMask());
    // The capacity test keeps build() from writing past m_image, which was sized by allocateImage
    // for the resolution of the accepted file.
    if (!read || m_image == nullptr || m_imageBuilder.imageBytes() > m_imageCapacity) {
        qCWarning(lcPrint) << "layer" << i << "could not be read";
        m_bParseFileFailed = true;
        return;
    }
    const float thickness = QString::fromStdString(params().LayerThickness).toFloat();
    // An area of 2000000 at a thickness of 0.05 gives 2000 * 0.05 / 1000 = 0.1. The thickness
    // comes from the print parameters, not the file header. The sum grows on each call, so parsing
    // the same layer twice counts it twice; a layer that failed to read adds nothing.
    const float volume = static_cast<float>(table[i]->m_LayerArea) / 1000.0f * thickness / 1000.0f;
    editPrintFileData([volume](PrintFileData &r) { r.UsedVolume += volume; });
    unsigned char *image = reinterpret_cast<unsigned char *>(m_image.get());
    m_imageBuilder.build(m_layerCode.data(), m_layerCode.size(), image);
    m_imageSize = static_cast<int>(m_imageBuilder.imageBytes());
    // Set last, when the image and its size are both ready.
    m_bParseFileSuccess = true;
}

// Three panel columns share one 32-bit pixel, so a width of 11520 and a height of 5120 need 3840 *
// 5120 * 4 = 78643200 bytes. The buffer only ever grows: a smaller file reuses the larger one.
void KLPrintFileKldlpv4::allocateImage(unsigned width, unsigned height) {
    // Not cleared: every layer writes the whole image before it is shown.
    const size_t bytes = static_cast<size_t>(width / 3) * height * 4;
    if (m_image == nullptr || m_imageCapacity < bytes) {
        // The old buffer is released before the new one is requested, so two large images never
        // exist at once.
        m_image.reset();
        m_image.reset(new uint32_t[bytes / 4]);
        m_imageCapacity = bytes;
    }
    // Zero until parseOnePrintImage has built a layer, even if the buffer still holds an older
    // image.
    m_imageSize = 0;
}

// Converts a gray image of the panel's full resolution by way of m_grayBuffer. The destination
// must have room for the returned byte count, four bytes for each group of three gray columns in
// every row.
int KLPrintFileKldlpv4::gray2RGBA32(unsigned char *destination, std::vector<unsigned char> &gray) {
    const PrintFileData d = readPrintFileData();
    const size_t pixels = static_cast<size_t>(d.ResolutionX) * d.ResolutionY;
    if (m_grayBuffer.size() != pixels) {
        m_grayBuffer.assign(pixels, 0);
    }
    // Input longer than the panel is cut here, so the copy cannot run past m_grayBuffer.
    const size_t n = std::min(gray.size(), m_grayBuffer.size());
    std::copy(gray.begin(), gray.begin() + static_cast<long>(n), m_grayBuffer.begin());
    const int width = d.ResolutionX / 3;
    KLRGBDataSendFb::getMengCalImage(destination, m_grayBuffer.data(), false, width, d.ResolutionY);
    return 4 * width * d.ResolutionY;
}

bool KLPrintFileKldlpv4::sendPrintImage() {
    if (m_pDataSend == nullptr || m_image == nullptr) {
        return false;
    }
    unsigned char *image = reinterpret_cast<unsigned char *>(m_image.get());
    // Sends the size of the last layer built, so parseOnePrintImage has to have succeeded since
    // allocateImage set it to 0.
    return m_pDataSend->sendData(image, m_imageSize, false);
}

void KLPrintFileKldlpv4::setScreenSleepMode(int mode) {
    if (m_pDataSend != nullptr) {
        m_pDataSend->setScreenSleepMode(mode);
    }
}

// ---- Motion steps ----

namespace {
// Distance 6 at speed 3 gives 2000 ms. A speed of zero or below gives 0, which leaves just the
// margin in the wait limit.
int64_t travelMs(double distance, double speed) { return speed > 0 ? static_cast<int64_t>(distance / speed * 1000.0) : 0; }
}  // namespace

// Extra light-off delay that counts down by a second per layer: kSettleLayers seconds at layer 0,
// one second at the last layer before kSettleLayers, none from there on.
double KLPrintFileKldlpv4::firstLayersSettleSeconds(int layer) {
    return layer < kSettleLayers ? static_cast<double>(kSettleLayers - layer) : 0.0;
}

// Waits for the previous movement to end before it commands the new one, then waits for that too;
// true means the new position was reached.
bool KLPrintFileKldlpv4::zMoveAndCheck(const PrintParamater &p, uint16_t distance, uint16_t speed, bool up) {
    const MotionBoard::ZMove move = zaxis::zMove(distance, speed, up, p);
    if (!waitMotorArrivalPosition()) {
        return false;
    }
    qCDebug(lcPrint) << "cmd : " << MotionBoard::text(move);
    // The place matters: the wait above consumes the previous expectation, and positionWait on the
    // next line consumes this one. Set any earlier, it would be spent on the wrong move.
    m_expectedMoveMs = travelMs(distance, speed);
    return endOfMove(zaxis::moveZ(move, positionWait(PositionWait::AfterMove)), PositionWait::AfterMove, move);
}

bool KLPrintFileKldlpv4::moveToZero(uint16_t distance, uint16_t speed) {
    const PrintParamater p = params();
    qCDebug(lcPrint) << "virtual bool KLPrintFileKldlpv4::moveToZero(uint16_t, uint16_t)" << "begin";
    return zMoveAndCheck(p, distance, speed, true);
}

bool KLPrintFileKldlpv4::moveToDown(uint16_t distance, uint16_t speed) {
    const PrintParamater p = params();
    qCDebug(lcPrint) << "virtual bool KLPrintFileKldlpv4::moveToDown(uint16_t, uint16_t)" << "begin";
    // The cap applies to downward moves only; moveToZero keeps the speed it is given.
    if (g_isDunmarraMachine && speed > 15) {
        speed = 15;
    }
    return zMoveAndCheck(p, distance, speed, false);
}

// Moves by PauseRiseHeight in either direction, at no more than 15 whatever the configured speed.
// It waits in BetweenSteps mode, so orders are not handled during the move and listeners get
// layerMoveOver at its end.
bool KLPrintFileKldlpv4::motorRaiseOrDown(bool up) {
    const PrintParamater p = params();
    const int rise = readPrintFileData().PauseRiseHeight;
    const uint16_t speed = std::min<uint16_t>(p.EleSpeed, 15);
    if (!waitMotorArrivalPosition()) {
        return false;
    }
    const MotionBoard::ZMove move = zaxis::zMove(rise, speed, up, p);
    m_expectedMoveMs = travelMs(rise, speed);
    return endOfMove(zaxis::moveZ(move, positionWait(PositionWait::BetweenSteps)), PositionWait::BetweenSteps, move);
}

// Works out one layer's lift, speed, exposure and light-off delay and sends them as a single
// command. It returns once the command is given, without waiting; the next
// waitMotorArrivalPosition sees the move through, with the time limit prepared here.
bool KLPrintFileKldlpv4::motorMove(bool bottom, float distanceValue) {
    static const char *sig = "virtual bool KLPrintFileKldlpv4::motorMove(bool, float)";
    exposurelight::sendDefaultCurrentOnce(exposurelight::Sender::Print, sig);
    const PrintParamater p = params();
    const int i = static_cast<int>(readPrintFileData().CurrentLayer);
    const double thickness = layerThickness(p);
    double height = 0;
    double speed = 0;
    double exposure = 0;
    double delay = 0;
    double distance = distanceValue;
    if (p.AdaptiveSwitch) {
        calculateAdaptiveParameters(height, speed, exposure, delay, distance);
    } else {
        exposure = bottom ? static_cast<double>(p.InitExposure) : static_cast<double>(p.PrintExposure);
        height = p.PrintHeight;
        speed = p.EleSpeed;
        const double cushionLayers = p.AdaptiveCushionHeight / thickness;
        // The cushion can only slow a layer down. A cushion height of 1 at a thickness of 0.05
        // covers 20 layers, and the <= includes index 20 as well.
        if (i <= cushionLayers && p.AdaptiveCushionSpeed < speed) {
            speed = p.AdaptiveCushionSpeed;
        }
        delay = p.DelayLight;
        // Feeds this layer's distance to the default window and lengthens the delay by what the
        // new average calls for.
        calculateDefaultParameters(delay, distance);
        delay += firstLayersSettleSeconds(i);
    }
    MotionBoard::LayerMove layer;
    layer.liftHeight = height;
    layer.liftSpeed = speed;
    layer.layerThickness = static_cast<double>(static_cast<float>(thickness));
    layer.exposureMs = exposure * 1000;
    layer.lightOffDelayMs = delay * 1000;
    layer.centroid = distance;
    layer.airPurifier = p.AirPurifyMode;
    qCDebug(lcPrint) << sig << " the command is " << MotionBoard::text(layer);
    // Lift and return are both counted: 2 s exposure, 1 s delay and a lift of 6 at speed 3 give
    // 3000 + 2 * 2000 = 7000 ms.
    m_expectedMoveMs = static_cast<int64_t>(exposure * 1000 + delay * 1000) + travelMs(height, speed) * 2;
    if (MotionBoard::moveLayer(layer) == MotionBoard::Reply::Refused) {
        markStepFailed("the motion board refused the move-and-expose " + MotionBoard::text(layer).trimmed(),
                       "prntFailMotionBoard");
        return false;
    }
    return true;
}

bool KLPrintFileKldlpv4::waitMotorArrivalPosition() {
    return endOfMove(zaxis::waitInPosition(positionWait(PositionWait::BetweenSteps)), PositionWait::BetweenSteps);
}

zaxis::PositionWait KLPrintFileKldlpv4::positionWait(PositionWait how) {
    // Between steps the position is asked every round (three reads each) and the end of a layer's exposure is
    // reported on the way; after a move command it is asked once and every round goes through the button
    // handling, so a stop ends the move. Time paused is not the board's: the limit starts again after it.
    const Timing t = timing();
    // Reading the expectation also clears it, so it serves one wait. A further wait with no new
    // move is limited by the margin alone.
    const int64_t expected = m_expectedMoveMs.exchange(0);
    zaxis::PositionWait w;
    w.askEachRound = how == PositionWait::BetweenSteps;
    w.readsPerRound = how == PositionWait::BetweenSteps ? 3 : 1;
    w.roundMs = t.pollMs;
    // An expected 7000 ms with a motionScale of 1.5 and a margin of 5000 allows 15500 ms.
    w.limitMs = static_cast<int64_t>(static_cast<double>(expected) * t.motionScale) + t.positionMarginMs;
    if (how == PositionWait::BetweenSteps) {
        // Stopping is tested before the pause flag, so a stop ends the wait even while the print
        // is paused. The callback holds this, so the object must outlive the wait.
        w.check = [this] {
            if (isStopping()) {
                return zaxis::Round::Stop;
            }
            return readPrintFileData().PauseFlag ? zaxis::Round::Hold : zaxis::Round::Go;
        };
        w.exposureOver = [] {
            qCDebug(lcPrint) << "msg DELATLIGHT_OVER";
            printevents::notify([](PrintRunListener &l) { l.exposureOver(); });
        };
    } else {
        // Orders are handled before the flag is read, so a pause they set or lift counts in the
        // same round.
        w.check = [this] {
            if (!handleOrders()) {
                qCDebug(lcPrint) << "handleOrders return false";
                return zaxis::Round::Stop;
            }
            return readPrintFileData().PauseFlag ? zaxis::Round::Hold : zaxis::Round::Go;
        };
    }
    return w;
}

// Turns the outcome of a wait into the step's result: only an arrival is true, and a timeout or
// refusal also marks the step as failed.
bool KLPrintFileKldlpv4::endOfMove(zaxis::Arrival arrival, PositionWait how, const MotionBoard::ZMove &move) {
    switch (arrival) {
    case zaxis::Arrival::Arrived:
        qCDebug(lcPrint) << "bMotorOk : " << true;
        break;
    case zaxis::Arrival::Stopped:
        // A stop is not a failure: nothing is marked, and listeners get no layerMoveOver.
        return false;
    case zaxis::Arrival::TimedOut:
        markStepFailed("the motion board did not report the position in time", "prntFailMotionBoard");
        break;
    case zaxis::Arrival::Refused:
        markStepFailed("the motion board refused the move " + MotionBoard::text(move).trimmed(), "prntFailMotionBoard");
        break;
    }
    // Reached after a timeout or refusal too, so listeners hear that the layer's move is over even
    // when it failed.
    if (how == PositionWait::BetweenSteps) {
        printevents::notify([](PrintRunListener &l) { l.layerMoveOver(); });
    }
    return arrival == zaxis::Arrival::Arrived;
}

// Asks the board to confirm the image and repeats the request until the acknowledgement, the time
// limit or a stop.
bool KLPrintFileKldlpv4::noticeDspImgFinish() {
    const Timing t = timing();
    const Clock::time_point limit = Clock::now() + std::chrono::milliseconds(t.imageAckWaitMs);
    while (!isStopping()) {
        const MotionBoard::Ask ask = MotionBoard::endImage();
        // Each request gets up to six reads before it is sent again. With pollMs at 50 that is
        // about 350 ms of pauses between requests.
        for (int read = 0; read < 6; ++read) {
            const MotionBoard::Event event = MotionBoard::read(ask);
            if (event == MotionBoard::Event::ImageTaken) {
                qCDebug(lcPrint) << "the board has the image";
                return true;
            }
            if (event == MotionBoard::Event::ExposureOver) {
                // A short light-off delay can end before the image is acknowledged: the report still counts.
                qCDebug(lcPrint) << "msg DELATLIGHT_OVER";
                printevents::notify([](PrintRunListener &l) { l.exposureOver(); });
            }
            // Tested after the read, so an acknowledgement that arrives with the last read still
            // counts. The limit spans all the requests together.
            if (Clock::now() >= limit) {
                markStepFailed("the motion board did not acknowledge the image in time", "prntFailMotionBoard");
                return false;
            }
            pause(t.pollMs);
        }
        pause(t.pollMs);
    }
    // Reached only by a stop, which is not marked as a failure.
    return false;
}

// Holds the print between steps for as long as it is paused, handling orders on every round.
// Without a pause it returns true on the first round, after notifying listeners.
bool KLPrintFileKldlpv4::waitHandlePrintStatus() {
    const int poll = timing().pollMs;
    while (true) {
        if (!handleOrders()) {
            qCDebug(lcPrint) << "handleOrders return false";
            return false;
        }
        if (!readPrintFileData().PauseFlag) {
            printevents::notify([](PrintRunListener &l) { l.layerMoveOver(); });
            return true;
        }
        if (!pause(poll)) {
            return false;
        }
    }
}

// The result is that of the position wait after the command, not of the command itself.
bool KLPrintFileKldlpv4::motorCommand(MotionBoard::Motor what, const char *name) {
    qCDebug(lcPrint) << name << "begin";
    MotionBoard::motor(what);
    const bool ok = waitMotorArrivalPosition();
    qCDebug(lcPrint) << name << "end";
    return ok;
}

bool KLPrintFileKldlpv4::stopMotor() { return motorCommand(MotionBoard::Motor::Stop, "stopMotor"); }

// ---- Time, volume and adaptive parameters ----

void KLPrintFileKldlpv4::updateUsedVolume() {
    const float used = readPrintFileData().UsedVolume;
    qCDebug(lcPrint) << "UsedVolume : " << used;
    emit sigUpdateUsedVolume(used);
}

// Text that is not a number gives 0, which is why several callers test the thickness before
// dividing by it.
double KLPrintFileKldlpv4::layerThickness(const PrintParamater &p) {
    return QString::fromStdString(p.LayerThickness).toDouble();
}

// Without an external motor the estimates reckon with one and a half times the set speed, so 10
// counts as 15. motorMove commands the unscaled EleSpeed.
double KLPrintFileKldlpv4::motorSpeed(const PrintParamater &p) {
    return p.ExternalMotor ? static_cast<double>(p.EleSpeed) : p.EleSpeed * 1.5;
}

int KLPrintFileKldlpv4::windowSize(const PrintParamater &p) {
    // The size divides every average and bounds every window.
    return p.AdaptiveBufferSize < 1 ? 1 : p.AdaptiveBufferSize;
}

void KLPrintFileKldlpv4::push(std::deque<double> &window, double value, int size) {
    // A loop rather than a single pop, so the window also shrinks after the size setting was
    // lowered: with five entries and size 3, three are dropped and the new value makes three
    // again.
    while (static_cast<int>(window.size()) >= size && !window.empty()) {
        window.pop_front();
    }
    window.push_back(value);
}

// Divides by the configured size, not by the number of entries, so the window must be full: 10 and
// 20 alone with size 4 would average 7.5. initBufferSize fills the windows for this reason.
double KLPrintFileKldlpv4::average(const std::deque<double> &window, int size) {
    double sum = 0;
    for (double v : window) {
        sum += v;
    }
    return sum / size;
}

// Replaces the windows in the order distance, speed, default. The lengths are taken as given; the
// next push trims a window that is too long.
void KLPrintFileKldlpv4::setWindows(const std::vector<double> &a, const std::vector<double> &b,
                                   const std::vector<double> &c) {
    m_distanceQueue.assign(a.begin(), a.end());
    m_speedDistanceQueue.assign(b.begin(), b.end());
    m_defaultDistanceQueue.assign(c.begin(), c.end());
}

void KLPrintFileKldlpv4::initAdaptiveParameters() {
    const PrintParamater p = params();
    // Only this window is filled at construction. The speed and default windows get their first
    // values from initBufferSize.
    m_distanceQueue.assign(static_cast<size_t>(windowSize(p)), p.AdaptiveInitialDistance);
    qCDebug(lcPrint) << "g_printParamater.AdaptiveSwitch" << "AdaptiveSwitch:" << p.AdaptiveSwitch
             << ",AdaptiveBufferSize:" << windowSize(p) << ",AdaptiveReferenceDistance:" << p.AdaptiveReferenceDistance
             << ",AdaptiveReferenceSpeed:" << p.AdaptiveReferenceSpeed << ",AdaptiveInitialDistance:" << p.AdaptiveInitialDistance
             << ",BottomExposureNum:" << adaptiveBottomLayers();
}

// Rebuilds the three windows as they should stand just before layer cur, from the layers cur - n
// to cur - 1. Layer cur itself is added later, when its move is calculated.
void KLPrintFileKldlpv4::initBufferSize(int cur) {
    const PrintParamater p = params();
    const double initial = p.AdaptiveInitialDistance;
    const int bottom = adaptiveBottomLayers();
    const std::vector<uint32_t> values = readPrintFileData().MaxLayerGraphOutlineVec;
    const double t = layerThickness(p);
    // A thickness of zero makes the cushion endless, so the speed window is filled with the
    // initial distance throughout.
    const double cushion = t > 0 ? p.AdaptiveCushionHeight / t : std::numeric_limits<double>::infinity();
    const int n = windowSize(p);
    // A window holds the layers printed since its region began, the initial distance before that; a layer
    // beyond the table counts 0, as the loop passes it.
    auto value = [&values](int k) { return k >= 0 && static_cast<size_t>(k) < values.size() ? static_cast<double>(values[static_cast<size_t>(k)]) : 0.0; };
    m_defaultDistanceQueue.clear();
    m_distanceQueue.clear();
    m_speedDistanceQueue.clear();
    for (int j = 0; j < n; ++j) {
        const int k = cur - n + j;
        // With cur 10, four entries and 8 bottom layers, k runs over 6, 7, 8 and 9: the first two
        // give the initial distance, the others their own values.
        const double ac = (cur < bottom || k < bottom) ? initial : value(k);
        m_distanceQueue.push_back(ac);
        m_defaultDistanceQueue.push_back(ac);
        // The same rule with the cushion as the boundary: for cur 22 and a cushion of 20 layers, k
        // 18 and 19 give the initial distance, 20 and 21 their own values.
        m_speedDistanceQueue.push_back((cur <= cushion || k < cushion) ? initial : value(k));
    }
}

// Every index before layer 0 is negative, so the windows start out full of the initial distance
// and nothing is left over from an earlier run.
void KLPrintFileKldlpv4::beginPrintRun() { initBufferSize(0); }

// Derives a layer's motion from the running average of its distance values. The times are in
// seconds, and distance is read but not changed. Beyond the bottom layers each call advances the
// windows, so it must run once per layer.
void KLPrintFileKldlpv4::calculateAdaptiveParameters(double &height, double &speed, double &exposure, double &delay,
                                                     double &distance) {
    const PrintParamater p = params();
    const int n = windowSize(p);
    const int cur = static_cast<int>(readPrintFileData().CurrentLayer);
    // Bottom layers use fixed settings and return before any push, so their distances never enter
    // the windows. The <= also takes in the layer whose index equals the bottom count.
    if (cur <= adaptiveBottomLayers()) {
        height = p.AdaptiveBottomPrintHeight;
        speed = p.AdaptiveBottomSpeed;
        delay = p.AdaptiveBottomDelayLight + firstLayersSettleSeconds(cur);
        exposure = p.InitExposure;
        qCDebug(lcPrint) << "CurSliceLayer:" << cur << height << speed << delay << exposure;
        return;
    }
    const double t = layerThickness(p);
    const double cushion = p.AdaptiveCushionHeight / t;
    qCDebug(lcPrint) << ",LayerThickness:" << t << ",cushionLayers:" << cushion
             << ",g_printParamater.AdaptiveCushionHeight:" << p.AdaptiveCushionHeight;
    push(m_distanceQueue, distance, n);
    const double a = average(m_distanceQueue, n);
    delay = p.AdaptiveDelayLightCoefficient * a;
    // The minimum is applied last, so it wins if the two limits are set the wrong way round.
    height = std::max(std::min(p.AdaptivePrintHeightCoefficient * a, p.AdaptiveMaxPrintHeight), p.AdaptiveMinPrintHeight);
    auto speedOf = [&p](double avg) {
        // The speed falls in a straight line as the average grows: average 25 with reference
        // distance 100, reference speed 10 and coefficient 1 gives 7.5. From the reference
        // distance on the result is zero or less, and the minimum takes over.
        const double s = (1 - avg / p.AdaptiveReferenceDistance) * p.AdaptiveReferenceSpeed * p.AdaptiveSpeedCoefficient;
        return std::max(std::min(s, p.AdaptiveMaxSpeed), p.AdaptiveMinSeed);
    };
    // Within the cushion the speed follows the main window and is capped. The speed window is fed
    // only above the cushion, so lower layers do not weigh on it.
    if (cur <= cushion) {
        speed = std::min(speedOf(a), p.AdaptiveCushionSpeed);
    } else {
        push(m_speedDistanceQueue, distance, n);
        speed = speedOf(average(m_speedDistanceQueue, n));
    }
    // The settling layers skip the limits, so AdaptiveMaxDelayLight cannot cut off their extra
    // seconds.
    if (cur < kSettleLayers) {
        delay += firstLayersSettleSeconds(cur);
    } else {
        delay = std::max(std::min(delay, p.AdaptiveMaxDelayLight), p.AdaptiveMinDelayLight);
    }
    exposure = p.PrintExposure;
    double sum = 0;
    for (double v : m_distanceQueue) {
        sum += v;
    }
    qCDebug(lcPrint) << "allCentroidDistance:" << sum << ",averageCentroidDistance:" << a << height << speed << delay << exposure;
}

// The factor rises by 0.01 per band, and an average on a boundary belongs to the lower band: 20
// gives 0.14 * 20 = 2.8, while 20.5 gives 0.15 * 20.5 = 3.075. Averages below 10 or above 65 add
// nothing.
double KLPrintFileKldlpv4::defaultDelayIncrement(double a) {
    if (a > 50 && a <= 65) {
        return 0.18 * a;
    }
    if (a > 40 && a <= 50) {
        return 0.17 * a;
    }
    if (a > 30 && a <= 40) {
        return 0.16 * a;
    }
    if (a > 20 && a <= 30) {
        return 0.15 * a;
    }
    if (a >= 10 && a <= 20) {
        return 0.14 * a;
    }
    return 0;
}

// The new distance is pushed before averaging, so the layer counts towards its own delay. The call
// changes the window; an estimate that must leave it alone uses defaultWindowAverageAt.
void KLPrintFileKldlpv4::calculateDefaultParameters(double &delay, double &distance) {
    const int n = windowSize(params());
    push(m_defaultDistanceQueue, distance, n);
    delay += defaultDelayIncrement(average(m_defaultDistanceQueue, n));
}

double KLPrintFileKldlpv4::defaultWindowAverageAt(const std::vector<uint32_t> &values, int layer,
                                                  double initialDistance, int size) {
    double sum = 0;
    for (int j = 0; j < size; ++j) {
        // The window ends with the layer itself: for layer 1 and size 4, k is -2, -1, 0 and 1,
        // which is twice the initial distance plus the first two values. A layer beyond the table
        // adds 0 but still counts in the divisor.
        const int k = layer - size + 1 + j;
        if (k < 0) {
            sum += initialDistance;
        } else if (static_cast<size_t>(k) < values.size()) {
            sum += values[static_cast<size_t>(k)];
        }
    }
    return sum / size;
}

// Takes seconds and returns milliseconds: exposure, lift and return, and fixed shares of 1000 and
// 50 ms. The light-off delay is left out; getPrintTotalTime adds it layer by layer.
double KLPrintFileKldlpv4::getLayerTime(double exposure) {
    const PrintParamater p = params();
    const double v = motorSpeed(p);
    const double t = layerThickness(p);
    // The thickness share t / v goes in as it is; only the lift share is turned into milliseconds.
    const double moves = v > 0 ? t / v + 2.0 * p.PrintHeight / v * 1000.0 : 0.0;
    return exposure * 1000.0 + 1000.0 + moves + 50.0;
}

double KLPrintFileKldlpv4::getPrintTotalTime(int layers) {
    const PrintParamater p = params();
    const double initial = p.AdaptiveInitialDistance;
    const double v = motorSpeed(p);
    // Starts with one travel over the full LevelHeight: 200 at speed 10 is 20000 ms. A speed of
    // zero counts as no travel time.
    double total = v > 0 ? p.LevelHeight * 1000.0 / v : 0.0;
    const double tb = getLayerTime(p.InitExposure);
    // The whole print's estimate counts whole seconds of the normal exposure, as the slicer's estimators do;
    // a layer's own estimate (getCurLayoutPrintTime) and its command keep the fraction.
    const double tp = getLayerTime(std::trunc(static_cast<double>(p.PrintExposure)));
    const int b = static_cast<int>(p.BottomExposureNum);
    // With 100 layers and 5 bottom layers this is 5 * tb + 95 * tp; a print no taller than its
    // bottom layers uses tb alone.
    total += layers <= b ? layers * tb : b * tb + (layers - b) * tp;
    double delaySum = 0;
    // The layer values are read once for the whole estimate.
    const std::vector<uint32_t> values = readPrintFileData().MaxLayerGraphOutlineVec;
    const int n = windowSize(p);
    for (int i = 0; i < layers; ++i) {
        const double d = p.DelayLight + defaultDelayIncrement(defaultWindowAverageAt(values, i, initial, n)) +
                         firstLayersSettleSeconds(i);
        // The delay parts are in seconds, the total in milliseconds.
        delaySum += d * 1000;
    }
    total += delaySum;
    qCDebug(lcPrint) << " MaxLayerGraphOutlineVec's size is " << values.size() << ", delayLight is " << delaySum
             << "totalTime : " << total;
    return total;
}

// The print loop's estimate of the layer it starts: like the layer's move, it feeds the layer's value to the
// default window (so the window moves twice per layer in default mode). Nothing outside the loop calls it;
// the estimates asked for from outside (getPrintTotalTime) work on copies.
double KLPrintFileKldlpv4::getCurLayoutPrintTime(int layer) {
    const PrintParamater p = params();
    // The cast turns a negative layer into a very large number, so it gets the normal exposure.
    const double exposure = static_cast<uint32_t>(layer) < p.BottomExposureNum ? static_cast<double>(p.InitExposure)
                                                                                 : static_cast<double>(p.PrintExposure);
    const std::vector<uint32_t> values = readPrintFileData().MaxLayerGraphOutlineVec;
    double distance = layer >= 0 && static_cast<size_t>(layer) < values.size() ? values[static_cast<size_t>(layer)] : 0.0;
    double d = p.DelayLight;
    calculateDefaultParameters(d, distance);
    const double v = motorSpeed(p);
    const double t = layerThickness(p);
    const double moves = v > 0 ? t / v + p.PrintHeight * 1000.0 * 2.0 / v : 0.0;
    const double total = exposure * 1000 + d * 1000 + 1000 + moves + 50;
    qCDebug(lcPrint) << "curIndex : " << layer << "totalTime : " << total;
    return total;
}

// Returns an estimate scaled by 1000, not a measured area. Layer 0 is derived from the full panel;
// every later layer gets the same mean, computed from the file's total volume.
uint32_t KLPrintFileKldlpv4::getCurrentPrintImageArea(int layer) {
    const PrintParamater p = params();
    const PrintFileData d = readPrintFileData();
    uint32_t area = 0;
    if (layer == 0) {
        const auto product = static_cast<uint32_t>(static_cast<float>(p.OriginalResolutionX) *
                                                   static_cast<float>(p.OriginalResolutionY) * p.PixelX * p.PixelY);
        // Whole-number division comes first, so the result is a multiple of 1000: a product of
        // 25000 gives 20 * 1000 = 20000.
        area = product / 1200 * 1000;
    } else {
        const double t = layerThickness(p);
        const auto perThickness = t > 0 ? static_cast<uint32_t>(d.TotalVolume / t) : 0u;
        // A volume of 100 at thickness 0.05 gives 2000; over 150 layers that is 13 after rounding
        // down, returned as 13000. A count of zero returns 0 instead of dividing.
        area = d.SliceLayerCount ? perThickness / d.SliceLayerCount * 1000 : 0;
    }
    qCDebug(lcPrint) << "old layer Index : " << layer << "  old imgArea*1000 : " << area;
    return area;
}

// Sums the estimates of the first layers and takes the factor of 1000 out again. A request beyond
// the file's layer count is cut to it.
double KLPrintFileKldlpv4::getPrintImageAreaByLayer(uint32_t layers) {
    const PrintFileData d = readPrintFileData();
    layers = std::min<uint32_t>(layers, d.SliceLayerCount);
    double sum = 0;
    for (uint32_t i = 0; i < layers; ++i) {
        sum += getCurrentPrintImageArea(static_cast<int>(i)) / 1000.0;
    }
    return sum;
}
