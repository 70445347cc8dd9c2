/*
 * Starts other programs through QProcess, once blocking and once detached, with both calls sending
 * the program name through the same path mapping. The blocking call folds a failed start, a
 * timeout and a crash into -1, and passes on any other exit status as it is.
 */
#include "system/commandrunner.h"

#include <QDebug>
#include <QProcess>

#include "devroot_qt.h"
#include "config/logcategories.h"

namespace commandrunner {

QString programPath(const QString &program) {
    return program.startsWith('/') ? devicePath(program) : program;
}

int run(const QString &program, const QStringList &args, int timeoutMs, QByteArray *output) {
    QProcess process;
    process.setProgram(programPath(program));
    process.setArguments(args);
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(10000)) {
        qCWarning(lcSystem) << "command not started:" << program << process.errorString();
        return -1;
    }
    if (!process.waitForFinished(timeoutMs)) {
        qCWarning(lcSystem) << "command ran too long, ended:" << program;
        process.kill();
        process.waitForFinished(5000);
        return -1;
    }
    // Not reached after a failed start or a timeout, so output is then left untouched; after a
    // crash it holds what the program had written.
    if (output) {
        *output = process.readAllStandardOutput();
    }
    const QByteArray err = process.readAllStandardError();
    if (!err.isEmpty()) {
        qCDebug(lcSystem) << program << "says:" << err.left(2000);
    }
    // exitCode() means something only after a normal exit.
    if (process.exitStatus() != QProcess::NormalExit) {
        qCWarning(lcSystem) << "command crashed:" << program;
        return -1;
    }
    return process.exitCode();
}

bool startDetached(const QString &program, const QStringList &args) {
    const bool started = QProcess::startDetached(programPath(program), args);
    if (!started) {
        qCWarning(lcSystem) << "command not started:" << program;
    }
    return started;
}

}  // namespace commandrunner
