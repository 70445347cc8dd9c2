/*
 * Runs the update script as a child process and turns the framework's progress messages into one
 * percentage. The blocking run sets a shared atomic to 0 before the start and back to -1 on each
 * way out after that. In between, its loop alternates a short wait for the process with a poll of
 * the progress socket. The reader only raises the atomic, and other threads can read it without a
 * lock. Clearing the staging folder is a separate call, left to the caller.
 */
#include "system/firmwareupdater.h"

#include <fcntl.h>
#include <progress_ipc.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "config/globalfunc.h"
#include "config/logcategories.h"
#include "devroot_qt.h"
#include "system/commandrunner.h"

namespace {

std::atomic<int> g_installPercent{-1};

// How often the progress socket is read while the updater runs.
constexpr int kPollMs = 100;

}  // namespace

InstallProgressReader::~InstallProgressReader() {
    if (m_socket >= 0) {
        ::close(m_socket);
    }
    if (m_folderFd >= 0) {
        ::close(m_folderFd);
    }
}

void InstallProgressReader::poll() {
    // Until the framework has made its socket this fails quietly, and the next poll tries again.
    if (m_socket < 0 && !connectSocket()) {
        return;
    }
    char buffer[sizeof(progress_msg) * 4];
    for (;;) {
        const ssize_t got = ::recv(m_socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got <= 0) {
            return;  // nothing more now, or the framework has ended
        }
        m_pending.append(buffer, static_cast<int>(got));
        // A stream keeps no message borders: a read may end inside a message, whose bytes then
        // wait in m_pending for the rest, even until a later poll.
        while (m_pending.size() >= static_cast<int>(sizeof(progress_msg))) {
            progress_msg message;
            // Copied out because the bytes in the buffer need not be aligned for the struct.
            std::memcpy(&message, m_pending.constData(), sizeof message);
            m_pending.remove(0, static_cast<int>(sizeof message));
            take(message);
        }
    }
}

bool InstallProgressReader::connectSocket() {
    const QByteArray direct = QFile::encodeName(m_folder + "/swupdateprog");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, so that the zeroed address keeps a terminating zero after the path.
    if (direct.size() < static_cast<int>(sizeof address.sun_path)) {
        std::memcpy(address.sun_path, direct.constData(), static_cast<size_t>(direct.size()));
    } else {
        // The descriptor is kept for later attempts, since a failed connect brings the reader here
        // again.
        if (m_folderFd < 0) {
            m_folderFd = ::open(QFile::encodeName(m_folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (m_folderFd < 0) {
                return false;
            }
        }
        // The link under /proc/self/fd leads to the open folder, so the address stays short
        // however deep the folder lies.
        std::snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d/swupdateprog", m_folderFd);
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);  // not there yet
        return false;
    }
    m_socket = fd;
    return true;
}

void InstallProgressReader::take(const progress_msg &m) {
    // The status as the number on the wire: read as the enumeration, a value it does not name would be
    // undefined, and a framework of another version may send one.
    int status = 0;
    static_assert(sizeof m.status == sizeof status, "the status is an int on the wire");
    std::memcpy(&status, &m.status, sizeof status);
    int percent = -1;
    if (status == SUCCESS) {
        percent = 99;
    } else if ((status == RUN || status == PROGRESS) && m.nsteps > 0) {
        // Step 2 of 4 at 50 percent gives (1 * 100 + 50) / 4 = 37. The lower bound of 1 keeps step
        // - 1 from wrapping around in unsigned arithmetic, and nsteps > 0 keeps the clamp's bounds
        // in order.
        const unsigned step = std::clamp(m.cur_step, 1U, m.nsteps);
        const unsigned within = std::min(m.cur_percent, 100U);
        percent = static_cast<int>(((step - 1) * 100 + within) / m.nsteps);
    }
    percent = std::min(percent, 99);
    int shown = g_installPercent.load();
    // A failed exchange reloads shown, so the loop ends once the stored value is at least percent.
    // A status not handled above leaves percent at -1, which is never greater.
    while (percent > shown && !g_installPercent.compare_exchange_weak(shown, percent)) {
    }
}

int firmwareInstallPercent() { return g_installPercent.load(); }

bool runFirmwareUpdater(const QString &imagePath) {
    QFile::remove(devicePath("/overlay/upper/usr/bin/Tessaron/Tessaron"));
    QFile::remove(devicePath("/overlay/upper/etc/machine.json"));
    QDir().mkpath(devicePath("/tmp"));
    QTemporaryDir work(devicePath("/tmp") + "/swupdate-XXXXXX");
    if (!work.isValid()) {
        qCWarning(lcSystem) << "no work folder for the updater under" << devicePath("/tmp") << work.errorString();
        return false;
    }
    const QStringList args = {"-i", imagePath, "-e", "stable,upgrade_recovery"};
    qCDebug(lcSystem) << "install soft pkg, the command is " << SWUPDATE_CMD_PATH << args;
    QProcess updater;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", work.path());
    updater.setProcessEnvironment(env);
    // Both output channels arrive in one stream, so the warning for a failed install can quote the
    // error text too.
    updater.setProcessChannelMode(QProcess::MergedChannels);
    updater.setProgram(commandrunner::programPath(SWUPDATE_CMD_PATH));
    updater.setArguments(args);
    g_installPercent = 0;
    updater.start(QIODevice::ReadOnly);
    if (!updater.waitForStarted(10000)) {
        qCWarning(lcSystem) << "swupdate_cmd.sh not started:" << updater.errorString();
        g_installPercent = -1;
        return false;
    }
    InstallProgressReader progress(work.path());
    // waitForFinished() also returns false when the process is no longer running, so the state is
    // checked to end the loop.
    while (!updater.waitForFinished(kPollMs) && updater.state() != QProcess::NotRunning) {
        progress.poll();
    }
    progress.poll();
    const QByteArray said = updater.readAll();
    const bool installed = updater.exitStatus() == QProcess::NormalExit && updater.exitCode() == 0;
    // Reset only after the last poll, because a message taken later would raise the value above -1
    // again.
    g_installPercent = -1;
    if (!installed) {
        qCWarning(lcSystem) << "swupdate_cmd.sh did not install" << imagePath << "status" << updater.exitCode()
                            << (updater.exitStatus() == QProcess::NormalExit ? "" : "(crashed)") << said.right(2000);
        return false;
    }
    return true;
}

void removeStagedPackage() {
    // Hidden files are included, subfolders are not; a file that cannot be removed is logged and
    // the rest are still tried.
    const QFileInfoList files = QDir(devicePath(INSTALL_PKG_DIR)).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &file : files) {
        if (QFile::remove(file.filePath())) {
            qCDebug(lcSystem) << "removed the staged" << file.fileName();
        } else {
            qCWarning(lcSystem) << "cannot remove the staged" << file.filePath();
        }
    }
}
