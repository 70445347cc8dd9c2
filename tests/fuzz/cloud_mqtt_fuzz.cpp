// libFuzzer target: the messages the cloud link receives over MQTT, taken where the client library hands them
// to the link (ThreadWorkIOT::message_arrived): the answer to the last telemetry, and the RPC requests, each
// run through the program's own table of remote methods and its facade ("set" with its members: print,
// printId, jwtToken, stop, upgrade, pause, the six parameters, reboot, livestream; the time-lapse methods).
// A stored time-lapse video is there for the time-lapse methods to find. A cloud print's or firmware's header
// request runs and waits on the delivering thread, as on the client's, in a network with loopback alone.
//
// Input: one byte choosing whether a print holds the machine; then records (0x1e between them), one message
// each: its topic, a line break, its payload. What must hold: once the link's requests are done, no cloud
// download or firmware download holds the machine (none can succeed here), and the print's hold is as it was.
#include <QDir>
#include <QFile>

#include <mqtt/message.h>

#include <atomic>
#include <cstdint>

#include "cloud/kliotmanager.h"
#include "config/klparsefilemanager.h"
#include "devroot_qt.h"
#include "fuzzsupport.h"
#include "klcontroller_p.h"
#include "mqtt/threadworkiot.h"
#include "print/machineclaim.h"
#include "timelapse/klvideoini.h"
#include "timelapse/videofileinf.h"

namespace {

const char kVideoMd5[] = "0123456789abcdef0123456789abcdef";

using fuzz::check;

KLIotManager &link() {
    static KLIotManager *cloud = [] {
        fuzz::app();
        fuzz::writeDeviceFile(QString(VIDEO_FOLDER) + "20240101120000_" + kVideoMd5 + ".mp4", QByteArray(64, 'v'));
        KlVideoUpIni::initSetting();
        VideoFileInf video;
        video.strMd5 = kVideoMd5;
        video.strState = "3";
        KlVideoUpIni::setGroup(video);
        klcontroller_detail::installRemoteHandlers();
        KLIotManager *made = KLIotManager::getInstance();
        made->setLiveStreamStartWaitMs(0);
        made->setUploadCheckStepMs(1);
        made->setHeaderTimeoutSeconds(2);
        return made;
    }();
    return *cloud;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    link();
    fuzz::Bytes input(data, size);
    resetMachineClaimForTests();
    const bool printing = input.flag();
    if (printing) {
        claimMachine(MachineOwner::Print, BusyState::Printing);
    }
    const QByteArray rest = input.rest();
    for (const QByteArray &record : fuzz::records(reinterpret_cast<const uint8_t *>(rest.constData()),
                                                  static_cast<size_t>(rest.size()))) {
        const int newline = record.indexOf('\n');
        const std::string topic = record.left(newline < 0 ? record.size() : newline).toStdString();
        const std::string payload = newline < 0 ? std::string() : record.mid(newline + 1).toStdString();
        ThreadWorkIOT::message_arrived(mqtt::make_message(topic, payload));
    }
    check(!holdsMachine(MachineOwner::CloudDownload) && !holdsMachine(MachineOwner::Upgrade));
    check(holdsMachine(MachineOwner::Print) == printing);
    fuzz::checkWorkingFolderEmpty();
    return 0;
}
