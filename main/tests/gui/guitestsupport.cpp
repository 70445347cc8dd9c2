/*
 * Sets up the surroundings of a GUI test and watches the processes it starts. The device root
 * comes first, because both child processes get their paths from it and write their logs into it.
 * Each child's pid belongs to one object, whose destructor stops it, so the root has to outlive
 * that object. Waiting is done by polling in short sleeps up to a limit, except for the Python
 * helper, which blocks.
 */
#include "guitestsupport.h"

#include "childprocess.h"
#include "configtestsupport.h"

#include <QtGlobal>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using childprocess::spawn;
using childprocess::stopChild;

void seedPrinterRoot(const TempDeviceRoot &root) {
    // Files of the same name already in the root are replaced, so a test writes its own variants
    // after this call.
    std::filesystem::copy(TESSARON_SIM_ROOTFS, root.dir(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    keepSeedOffline(root);
    root.write("/dev/spidev1.0", "");
    root.write("/dev/lgc_gpio", "");
    root.write("/mnt/UDISK/.keep", "");
    root.write("/tmp/.keep", "");
    root.write("/device/config/.keep", "");
    mkfifo(root.path("/dev/input/event0").c_str(), 0600);
}

BoardSim::BoardSim(const TempDeviceRoot &root) {
    const std::string link = root.path("/dev/ttyS2");
    m_pid = spawn({TESSARON_MOTIONBOARD_SIM, "--link", link, "--log", root.dir() + "/board.log"}, {}, "");
    // access() follows symlinks, so a link whose target is missing keeps the loop waiting.
    for (int i = 0; i < 1500 && access(link.c_str(), F_OK) != 0; ++i) {  // 15 s
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

BoardSim::~BoardSim() { stopChild(m_pid); }

ProgramRun::ProgramRun(const TempDeviceRoot &root, const std::string &product) {
    m_pid = spawn({TESSARON_PROGRAM}, {"TESSARON_ROOT=" + root.dir(), "product=" + product},
                  root.dir() + "/program.out");
}

ProgramRun::~ProgramRun() { stopChild(m_pid); }

int ProgramRun::waitExit(int ms) {
    for (int waited = 0; m_pid > 0; waited += 10) {
        int status = 0;
        const pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            // The child is reaped here and its pid may be reused, so the destructor must not get
            // the old number. A later call skips the loop and returns -2.
            m_pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
        }
        // Checked after the poll, so ms = 0 still looks once; ms = 25 polls at 0, 10, 20 and 30.
        if (waited >= ms) {
            return -2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -2;
}

bool ProgramRun::waitForText(const std::string &hostPath, const std::string &text, int ms) {
    for (int waited = 0; waited <= ms; waited += 20) {
        // Rereading the whole file finds text that was written in pieces.
        if (readHostFile(hostPath).find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string readHostFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int runPython(const std::string &code, const std::vector<std::string> &args) {
    std::vector<std::string> all = {TESSARON_PYTHON, "-c", code};
    all.insert(all.end(), args.begin(), args.end());
    const pid_t pid = spawn(all, {}, "");
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    // Unlike waitExit, death by a signal gives -1 here, the same as a failed start.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// The shell logs a great deal; the tests keep their output to what failed.
void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}
// The initializer runs before main, so the handler is in place before the first test; setting the
// variable to any value, even an empty one, keeps the log.
const bool g_quiet = [] {
    if (getenv("GUI_TESTS_VERBOSE") == nullptr) {
        qInstallMessageHandler(quiet);
    }
    return true;
}();

}  // namespace
