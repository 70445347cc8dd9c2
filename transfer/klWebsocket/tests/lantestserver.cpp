// The LAN server with the test host, as a process of its own, so tests can measure it from outside and abuse
// it without taking the test program down. Writes "port N" once it listens, then one "event NAME busy=S"
// line per transfer signal (S: the host's machine status after it answered). Ends when stdin closes.
//
//   klwebsocket_testserver --out DIR [--token T] [--idle-ms N] [--upload-ms N] [--poll-idle-ms N]
//                          [--disk-bytes N]
//
// It listens on 127.0.0.1; peers may connect from other loopback addresses to stand for other hosts.
//
// --disk-bytes puts DIR on a tmpfs of that size in a mount namespace of its own (root, or unprivileged user
// namespaces); tests reach it through /proc/PID/root. Exit status 77 only when the host gives this process no
// mount namespace at all (no privilege, and user namespaces refused or not built in); any other failure on the
// way is the server's own and exits 1.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QStringList>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "testhost.h"

namespace {

bool writeProcFile(const char *path, const std::string &text) {
    FILE *f = std::fopen(path, "w");
    if (f == nullptr) {
        return false;
    }
    const bool ok = std::fputs(text.c_str(), f) >= 0;
    return std::fclose(f) == 0 && ok;
}

// What unshare's errno says: the host refuses namespaces to this process (EPERM: no privilege, or user
// namespaces switched off or filtered; EINVAL: not built in; ENOSPC, EUSERS: none allowed), or something else.
bool hostRefusesNamespaces(int error) {
    return error == EPERM || error == EINVAL || error == ENOSPC || error == EUSERS;
}

constexpr int kNoNamespace = 77;

// Before any thread exists: a namespace can only be entered by a single-threaded process. 0 when mounted,
// kNoNamespace when the host offers no mount namespace, 1 on any other failure.
int mountSmallDisk(const std::string &dir, const std::string &bytes) {
    if (unshare(CLONE_NEWNS) != 0) {
        const int privileged = errno;
        const std::string uid = std::to_string(getuid());
        const std::string gid = std::to_string(getgid());
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            const int unprivileged = errno;
            std::fprintf(stderr, "small disk: unshare: %s; in a user namespace: %s\n", std::strerror(privileged),
                         std::strerror(unprivileged));
            return hostRefusesNamespaces(privileged) && hostRefusesNamespaces(unprivileged) ? kNoNamespace : 1;
        }
        if (!writeProcFile("/proc/self/setgroups", "deny") || !writeProcFile("/proc/self/uid_map", "0 " + uid + " 1") ||
            !writeProcFile("/proc/self/gid_map", "0 " + gid + " 1")) {
            std::perror("small disk: user namespace's maps");
            return 1;
        }
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + bytes).c_str()) != 0) {
        std::perror("small disk: mount");
        return 1;
    }
    return 0;
}

void say(const QString &line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
    QString outDir;
    QString token = QStringLiteral("abuse-token");
    int idleMs = -1;
    int uploadMs = -1;
    int pollIdleMs = -1;
    std::string diskBytes;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const char *value = argv[i + 1];
        if (option == "--out") {
            outDir = QString::fromLocal8Bit(value);
        } else if (option == "--token") {
            token = QString::fromLocal8Bit(value);
        } else if (option == "--idle-ms") {
            idleMs = std::stoi(value);
        } else if (option == "--upload-ms") {
            uploadMs = std::stoi(value);
        } else if (option == "--poll-idle-ms") {
            pollIdleMs = std::stoi(value);
        } else if (option == "--disk-bytes") {
            diskBytes = value;
        }
    }
    if (outDir.isEmpty() || !QDir().mkpath(outDir)) {
        std::fprintf(stderr, "usage: %s --out DIR [--token T] [--idle-ms N] [--upload-ms N] [--poll-idle-ms N] "
                             "[--disk-bytes N]\n",
                     argv[0]);
        return 2;
    }
    if (!diskBytes.empty()) {
        const int mounted = mountSmallDisk(outDir.toStdString(), diskBytes);
        if (mounted != 0) {
            return mounted;
        }
    }

    QCoreApplication app(argc, argv);
    TestHost host(outDir);
    host.accessToken = token;
    if (idleMs >= 0) {
        host.server().setIdleTimeout(idleMs);
    }
    if (uploadMs >= 0) {
        host.server().setUploadTimeout(uploadMs);
    }
    if (pollIdleMs >= 0) {
        host.server().setPollIdleTimeout(pollIdleMs);
    }
    KlSslEchoServer *server = &host.server();
    // The printer clears the user's print files when an upload is accepted; a refusal must come before it.
    QObject::connect(server, &KlSslEchoServer::fileTranStart, &host, [&] {
        const QStringList prints = QDir(outDir).entryList({"*.kldlpv4", "*.kldlp", "*.klline", "*.ctb"}, QDir::Files);
        for (const QString &name : prints) {
            QFile::remove(QDir(outDir).filePath(name));
        }
    }, Qt::DirectConnection);
    const auto report = [&](const char *name) {
        return [&host, name] { say(QStringLiteral("event %1 busy=%2").arg(name).arg(host.machineStatus)); };
    };
    QObject::connect(server, &KlSslEchoServer::fileTranStart, &host, report("fileTranStart"), Qt::DirectConnection);
    QObject::connect(server, &KlSslEchoServer::cancle, &host, report("cancle"), Qt::DirectConnection);
    QObject::connect(server, &KlSslEchoServer::fileTranDisconnet, &host, report("fileTranDisconnet"),
                     Qt::DirectConnection);
    QObject::connect(server, &KlSslEchoServer::finish, &host,
                     [&host](QString, int &) { say(QStringLiteral("event finish busy=%1").arg(host.machineStatus)); },
                     Qt::DirectConnection);
    if (!server->isListening()) {
        std::fprintf(stderr, "listen failed: %s\n", server->listenError().toUtf8().constData());
        return 1;
    }

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            app.quit();
        }
    });
    say(QStringLiteral("port %1").arg(server->serverPort()));
    return app.exec();
}
