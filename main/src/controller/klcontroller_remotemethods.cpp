// The remote methods of the cloud link, as one table, and what the facade installs into the areas below it
// that call back up: the printer as the cloud link needs it (cloud/cloudprinter.h), the LAN bridge and the
// service commands. A
// "set" member runs in the order of its row and is skipped when its value has another type; a method of its own
// answers with its reply. A new method is one row here and its handler, which calls the service or the facade
// function doing the work: the context's, or any other this file can reach. Every member runs on the MQTT
// client's thread that delivered the request, work that waits included.
#include <QDebug>
#include <QJsonObject>

#include <cmath>
#include <mutex>

#include "klcontroller.h"
#include "lanbridge/cencrypt.h"
#include "cuscmd/cuscmdrunner.h"
#include "klcontroller_p.h"
#include "cloud/cloudprinter.h"
#include "cloud/kliotmanager.h"
#include "cloud/remotecontext.h"
#include "lanbridge/lanprinter.h"
#include "config/klparsefilemanager.h"
#include "config/printparadata.h"
#include "config/printparamater.h"
#include "mqtt/remotemethods.h"
#include "mqtt/threadworkiot.h"
#include "print/machineclaim.h"
#include "print/platformrest.h"
#include "print/printfiledata.h"
#include "config/logcategories.h"

namespace {

// The printer's implementation of what the cloud link needs: the remote methods' print control and the ends
// of a cloud download, each the facade function doing it.
class FacadeCloudPrinter final : public CloudPrinter {
public:
    void setPrintId(const QString &printId) override { KLController::sltIotSetPrintId(printId); }
    void setToken(const QString &token) override { KLController::sltIotSetToken(token); }
    bool stopPrint() override { return KLController::sltIotStopPrint(); }
    bool pausePrint() override { return KLController::sltIotPausePrint(); }
    void rebootDevice() override { KLController::sltIotRebootDevice(); }
    void setBottomExposureLayer(int layers) override { KLController::sltIotSetBottomExposureLayer(layers); }
    void setInitExposure(int seconds) override { KLController::sltIotSetInitExposure(seconds); }
    void setPrintExposure(double seconds) override { KLController::sltIotSetPrintExposure(seconds); }
    void setDelayLight(int seconds) override { KLController::sltIotSetDelayLight(seconds); }
    void setEleSpeed(int speed) override { KLController::sltIotSetEleSpeed(speed); }
    void setPrintHeight(int height) override { KLController::sltIotSetPrintHeight(height); }
    void downloadFailed(int errorCode) override { KLController::sltDownLoadFileFailed(errorCode); }
    void printDownloadedFile(const QString &path, int type) override { KLController::sltPrintCloudFile(path, type); }
    void endCloudPrint() override { KLController::sltChangePrintStatusToEnd(); }
};

// What the LAN bridge asks of the facade.
class FacadeLanPrinter : public LanPrinter {
public:
    QString printFileName() override { return KLController::getPrintFileName(); }
    bool printFileData(PrintFileData &out) override { return KLController::getPrintFileDataStruct(out); }
    bool pausePrint() override { return KLController::sltIotPausePrint(); }
    bool stopPrint() override { return KLController::sltIotStopPrint(); }
    void printFile(const QString &path, int type) override { KLController::sltPrintCloudFile(path, type); }
    void printParaData(PrintParaData &out) override { KLController::getPrintParamater(out); }
    void applyParaData(PrintParamater &p, const PrintParaData &data) override {
        KLController::applyParaData(p, data);
    }
    bool checkPrintParamater(const PrintParamater &p) override { return KLController::checkPrintParamater(p); }
    void setPrintParamater(const PrintParamater &p) override { KLController::setPrintParamater(p); }
};

// ---- "set" members ----

// The address of a print file or a firmware archive: the request waits for the header answer on this thread.
void requestCloudFile(RemoteCall &c, bool upgrade) {
    KLIotManager &cloud = c.ctx->cloud;
    const QString url = c.text();
    if (upgrade) {
        cloud.callUpgradeFromCloudFile(url);
    } else {
        cloud.callPrintCloudPrintFile(url);
    }
}

// The printer the link calls now (a test's recorder in its place).
CloudPrinter &printer() { return CloudPrinter::installed(); }

void setPrintId(RemoteCall &c) {
    printer().setPrintId(c.text());
    c.ctx->store.setStringValueToTorveMachine("printId", c.text());
    c.echo.insert("printId", c.text());
}

void setToken(RemoteCall &c) {
    qCDebug(lcController) << "jwtToken:" << iot::masked(c.text());
    printer().setToken(c.text());
}

// ---- time-lapse methods ----

// A page of the stored videos; pages and sizes outside 1..98 are answered with an empty list.
void lapseFileList(RemoteCall &c) {
    const int page = c.wholeOrZero("page");
    const int pageSize = c.wholeOrZero("pageSize");
    c.reply = "{\"list\":\"\"}";
    if (page >= 1 && page <= 98 && pageSize >= 1 && pageSize <= 98) {
        c.ctx->cloud.callIot_getFileList(page, pageSize, c.reply);
    }
}

// Queues a stored video for the upload and waits for its first outcome; unanswered when either fails.
void lapseUpload(RemoteCall &c) {
    QString md5;
    QString token;
    QString name;
    c.readText("md5", &md5);
    c.readText("token", &token);
    c.readText("name", &name);
    qCDebug(lcController) << "lapse upload" << md5 << "token:" << iot::masked(token);
    if (md5.isEmpty() || token.isEmpty()) {
        return;
    }
    KLIotManager &cloud = c.ctx->cloud;
    if (!cloud.callIot_uploadFile(md5, token, name)) {
        c.answer = false;
        return;
    }
    const bool checked = cloud.callIot_uploadFileCheck(md5, c.reply);
    qCDebug(lcController) << "uploadFileCheck ret :" << checked << c.reply;
    c.answer = checked;
}

void lapseUploadState(RemoteCall &c) {
    c.reply = "{\"videoId\":\"\",\"state\":\"0\"}";
    QString dn;
    QString md5;
    c.readText("dn", &dn);
    c.readText("md5", &md5);
    if (!md5.isEmpty()) {
        c.ctx->cloud.callIot_getUploadState(dn, md5, c.reply);
    }
}

void echoStateIfRefused(RemoteCall &c, bool taken) {
    if (!taken) {
        c.echo.insert("state", g_printStatus.load());
    }
}

// Made at the first request, once the link's owner exists, and never freed: the MQTT client's threads may
// still deliver a request while the process exits.
const RemoteMethods *remoteMethods() {
    static const RemoteMethods *methods = new RemoteMethods{
        {
            // A request the busy machine refuses changes no print: the cloud is told the state as it stands,
            // not a 0 that would overwrite a running print's state.
            {"print", RemoteCheck::Text,
             [](RemoteCall &c) {
                 const bool idle = isIdle(machineBusyState());
                 requestCloudFile(c, false);
                 c.echo.insert("state", idle ? 0 : g_printStatus.load());
             }},
            {"printId", RemoteCheck::Text, setPrintId},
            {"jwtToken", RemoteCheck::Text, setToken},
            // A stop or pause the print's phase refuses changes nothing: the cloud is told the state as it stands.
            {"stop", RemoteCheck::Present, [](RemoteCall &c) { echoStateIfRefused(c, printer().stopPrint()); }},
            {"upgrade", RemoteCheck::Text, [](RemoteCall &c) { requestCloudFile(c, true); }},
            {"pause", RemoteCheck::Present, [](RemoteCall &c) { echoStateIfRefused(c, printer().pausePrint()); }},
            {"bottomExposureLayer", RemoteCheck::Whole,
             [](RemoteCall &c) {
                 printer().setBottomExposureLayer(c.whole());
                 c.echo.insert("bottomExposureLayer", c.whole());
             }},
            // The three times arrive in milliseconds and are echoed as they came.
            {"initExposure", RemoteCheck::Number,
             [](RemoteCall &c) {
                 // Seconds an int does not hold are skipped, as the whole-number members skip such values.
                 const double seconds = c.number() / 1000;
                 if (!(std::fabs(seconds) < 2147483648.0)) {
                     return;
                 }
                 printer().setInitExposure(static_cast<int>(seconds));
                 c.echo.insert("initExposure", c.number());
             }},
            {"printExposure", RemoteCheck::Whole,
             [](RemoteCall &c) {
                 printer().setPrintExposure(c.whole() / 1000.0);
                 c.echo.insert("printExposure", c.whole());
             }},
            {"delayLight", RemoteCheck::Whole,
             [](RemoteCall &c) {
                 printer().setDelayLight(c.whole() / 1000);
                 c.echo.insert("delayLight", c.whole());
             }},
            {"eleSpeed", RemoteCheck::Whole,
             [](RemoteCall &c) {
                 printer().setEleSpeed(c.whole());
                 c.echo.insert("eleSpeed", c.whole());
             }},
            {"printHeight", RemoteCheck::Whole,
             [](RemoteCall &c) {
                 printer().setPrintHeight(c.whole());
                 c.echo.insert("printHeight", c.whole());
             }},
            {"reboot", RemoteCheck::Present, [](RemoteCall &) { printer().rebootDevice(); }},
            // The daemon takes the whole request.
            {"livestream", RemoteCheck::Present,
             [](RemoteCall &c) { c.ctx->cloud.callLiveStream(c.payload); }},

            {"lapse/getFileList", RemoteCheck::Method, lapseFileList},
            {"lapse/uploadFile", RemoteCheck::Method, lapseUpload},
            {"lapse/getUploadState", RemoteCheck::Method, lapseUploadState},
            {"lapse/", RemoteCheck::Method, [](RemoteCall &) {}},  // any other: acknowledged
        },
        [](const QJsonObject &echo) {
            KLIotManager::getInstance()->publishAttributesIndependentOfQueue(echo);
        },
        new RemoteContext{*KLIotManager::getInstance(), *KLParseFileManager::getInstance()}};
    return methods;
}

}  // namespace

void klcontroller_detail::installRemoteHandlers() {
    // Every facade instance comes here; the link keeps the one printer for the program's life.
    static std::once_flag installed;
    std::call_once(installed, [] { CloudPrinter::install(new FacadeCloudPrinter()); });
    ThreadWorkIOT::setRemoteMethods(remoteMethods);
    static FacadeLanPrinter *lan = new FacadeLanPrinter();
    LanPrinter::install(lan);
    setCusCmdPanel([] { return KLController::startClearScreen() == PanelLightStart::Lit; }, &KLController::stopClearScreen);
    setCusCmdMachine([] { return claimMachine(MachineOwner::ServiceCommand, BusyState::ToZero); },
                     [](bool atRest) { platformrest::giveBack(MachineOwner::ServiceCommand, atRest); });
    setCameraStreamControl([] { KLIotManager::getInstance()->startWebrtc(); },
                           [] { KLIotManager::getInstance()->stopWebrtc(); });
}
