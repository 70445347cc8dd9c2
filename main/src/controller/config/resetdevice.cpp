#include "config/resetdevice.h"

#include <unistd.h>

#include <QDebug>
#include <QFile>

#include "devroot_qt.h"
#include "config/globalfunc.h"
#include "config/klparsefilemanager.h"
#include "config/syncfile.h"
#include "config/logcategories.h"

namespace {

bool replaceFile(const QString &hostPath, const QByteArray &content) {
    return writeFileAtomically(hostPath, content);
}

}  // namespace

void ResetDevice::resetTool() {
    delWifiConfFile();
    restoreMachineFile();
    removeModelFile("/mnt/UDISK/", true);
    removeModelFile("/mnt/UDISK/tmpCloud/", true);
    for (const char *path : {"/usr/bin/Tessaron/klwBingMsg.ini", "/usr/bin/Tessaron/config.json",
                             START_BRING_FLAG_FILE_PATH, "/etc/CENCRYPT", "/etc/PLAINCODE"}) {
        QFile::remove(devicePath(path));
    }
    ::sync();
}

void ResetDevice::restoreMachineFile() {
    // The factory copy replaces the file in one rename, so the printer is never without machine
    // parameters; without a factory copy the current file is the best there is and stays.
    QFile factory(devicePath(TOVRE_MACHINE_BAK_FILE_PATH));
    if (!factory.open(QIODevice::ReadOnly)) {
        qCDebug(lcConfig) << "resetTool: no factory copy, machine parameters kept";
        return;
    }
    const QByteArray content = factory.readAll();
    if (factory.error() != QFileDevice::NoError || !replaceFile(devicePath(TORVE_MACHINE_FILE_PATH), content)) {
        qCWarning(lcConfig) << "resetTool: restoring the machine parameters failed";
    }
}

void ResetDevice::delWifiConfFile() {
    const QString path = devicePath(WPA_SUPPLICANT_CONF_PATH);
    QFile conf(path);
    if (!conf.exists()) {
        return;  // nothing saved, nothing to forget
    }
    if (!conf.open(QIODevice::ReadOnly)) {
        qCWarning(lcConfig) << "open error";
    }
    // At most the four opening lines, and never a line of a network block: those carry pass phrases.
    QByteArray kept;
    for (int i = 0; i < 4 && conf.isOpen() && !conf.atEnd(); ++i) {
        const QByteArray line = conf.readLine();
        if (line.trimmed().startsWith("network")) {
            break;
        }
        kept += line;
    }
    conf.close();
    if (!replaceFile(path, kept)) {
        // Better no station configuration than one that still holds the saved pass phrases.
        qCWarning(lcConfig) << "write error";
        if (!QFile::remove(path)) {
            qCWarning(lcConfig) << "remove error";
        }
    }
}
