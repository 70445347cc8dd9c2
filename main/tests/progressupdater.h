// A system updater for tests that serves the update framework's progress messages (laid out by the framework's
// own header) on its socket in the work folder it is given, one at a time as the test lets it, and then ends with
// the status the test chose. Installed at the updater's device path in a test's root.
#pragma once

#include <progress_ipc.h>

#include <QFile>
#include <QString>
#include <QStringList>

#include <cstring>
#include <string>
#include <vector>

#include "system/commandrunner.h"
#include "tempdevroot.h"

namespace progressupdater {

// The updater: records its work folder, listens on the framework's socket there (bound by a relative name, as a
// deep root's path is longer than a socket address holds), sends message N once the file go-N exists and, once
// go-<count> exists, ends with the status the test wrote.
const char kUpdater[] = R"(
import os, socket, sys, time
box = os.environ["TESSARON_ROOT"] + "/tmp/updater/"
work = os.environ["TMPDIR"]
with open(box + "workdirs", "a") as f:
    f.write(work + "\n")
size = int(open(box + "size").read())
messages = open(box + "messages", "rb").read()
os.chdir(work)
listener = socket.socket(socket.AF_UNIX)
listener.bind("swupdateprog")
listener.listen(1)
listener.settimeout(60)
client, _ = listener.accept()
def wait(n):
    end = time.monotonic() + 60
    while not os.path.exists(box + "go-%d" % n) and time.monotonic() < end:
        time.sleep(0.01)
count = len(messages) // size
for n in range(count):
    wait(n)
    client.sendall(messages[n * size:(n + 1) * size])
wait(count)
sys.exit(int(open(box + "status").read()))
)";

struct Step {
    const char *name;
    RECOVERY_STATUS status;
    unsigned nsteps, step, percent;
    int shown;  // the install's per cent afterwards
};

inline progress_msg message(const Step &s) {
    progress_msg m;
    std::memset(&m, 0, sizeof m);
    m.status = s.status;
    m.nsteps = s.nsteps;
    m.cur_step = s.step;
    m.cur_percent = s.percent;
    std::strcpy(m.cur_image, "firmware.tar");
    std::strcpy(m.hnd_name, "archive");
    return m;
}

class ProgressUpdater {
public:
    explicit ProgressUpdater(const TempDeviceRoot &root) : m_root(root) {
        m_root.write(SWUPDATE_CMD_PATH, "#!" TESSARON_PYTHON "\n" + std::string(kUpdater));
        QFile(QString::fromStdString(m_root.path(SWUPDATE_CMD_PATH)))
            .setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_root.write(kBox + std::string("size"), std::to_string(sizeof(progress_msg)));
    }
    void script(const std::vector<Step> &steps, int status) const {
        std::string bytes;
        for (const Step &s : steps) {
            const progress_msg m = message(s);
            bytes.append(reinterpret_cast<const char *>(&m), sizeof m);
        }
        m_root.write(kBox + std::string("messages"), bytes);
        m_root.write(kBox + std::string("status"), std::to_string(status));
        for (size_t n = 0; n <= steps.size(); ++n) {
            m_root.remove(kBox + std::string("go-") + std::to_string(n));
        }
        m_count = steps.size();
    }
    // Lets the updater send its nth message.
    void let(size_t n) const { m_root.write(kBox + std::string("go-") + std::to_string(n), ""); }
    // Lets it end.
    void end() const { let(m_count); }
    QStringList workFolders() const {
        return QString::fromStdString(m_root.read(kBox + std::string("workdirs"))).split('\n', Qt::SkipEmptyParts);
    }

private:
    static constexpr const char *kBox = "/tmp/updater/";
    const TempDeviceRoot &m_root;
    mutable size_t m_count = 0;
};

}  // namespace progressupdater
