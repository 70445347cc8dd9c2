// Runs outside programs with an argument list, never through a shell. A program named by an absolute device
// path ("/sbin/reboot", "/usr/bin/swupdate_cmd.sh") is mapped through the device root, so on a host with
// TESSARON_ROOT set only the root's stand-in can run and a missing stand-in simply fails; it is never looked
// up elsewhere. A bare name ("tar") is looked up in PATH. Only the child a call started is ever ended.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Device paths of the system programs the printer starts.
#define SWUPDATE_CMD_PATH "/usr/bin/swupdate_cmd.sh"
#define OPKG_PATH "/bin/opkg"
#define REBOOT_PATH "/sbin/reboot"
#define KILLALL_PATH "/usr/bin/killall"

namespace commandrunner {

// The program a call will start: absolute paths mapped into the device root, bare names unchanged.
QString programPath(const QString &program);

// Runs the program and waits for it at most timeoutMs (-1: no limit). Returns its exit status; -1 when it
// could not be started, crashed, or ran too long (then it is killed). output, when given, receives its
// standard output; standard error goes to the log.
int run(const QString &program, const QStringList &args, int timeoutMs = 30000, QByteArray *output = nullptr);

// Starts the program without waiting for it (it outlives the caller); false when it could not be started.
bool startDetached(const QString &program, const QStringList &args);

}  // namespace commandrunner
