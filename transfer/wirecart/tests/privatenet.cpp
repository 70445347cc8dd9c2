#include "privatenet.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char **environ;

namespace privatenet {
namespace {

bool g_ready = false;
std::string g_why = "the program did not call privatenet::enter";
const char *const kMarker = "WIRECART_PRIVATE_NET";

// Runs a program (looked up in PATH and the sbin folders) with an argument list; true on exit status 0.
bool run(std::vector<std::string> args) {
    std::vector<char *> argv;
    for (std::string &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool setUp() {
    bool ok = run({"ip", "link", "set", "lo", "up"});
    for (const std::string n : {"a", "b"}) {
        const std::string subnet = n == "a" ? "10.77.1.1/24" : "10.77.2.1/24";
        ok = ok && run({"ip", "link", "add", "w" + n + "0", "type", "veth", "peer", "name", "w" + n + "1"}) &&
             run({"ip", "addr", "add", subnet, "dev", "w" + n + "0"}) &&
             run({"ip", "link", "set", "w" + n + "0", "up"}) && run({"ip", "link", "set", "w" + n + "1", "up"});
    }
    return ok;
}

}  // namespace

void enter(int argc, char **argv) {
    // ip lives in sbin, which an ordinary PATH may lack.
    const std::string path = std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin") + ":/usr/sbin:/sbin";
    setenv("PATH", path.c_str(), 1);
    if (std::getenv(kMarker) != nullptr) {
        g_ready = setUp();
        g_why = g_ready ? "" : "host lacks ip or veth links in a private network namespace";
        if (!g_ready) {
            std::fprintf(stderr, "private network: %s\n", g_why.c_str());
        }
        return;
    }
    char self[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0 || !run({"unshare", "-rn", "true"})) {
        g_why = "host lacks unshare -rn (user namespaces)";
        std::fprintf(stderr, "private network: %s\n", g_why.c_str());
        return;
    }
    setenv(kMarker, "1", 1);
    std::vector<char *> args{const_cast<char *>("unshare"), const_cast<char *>("-rn"), self};
    for (int i = 1; i < argc; ++i) {
        args.push_back(argv[i]);
    }
    args.push_back(nullptr);
    execvp("unshare", args.data());
    std::perror("private network: exec unshare");
    unsetenv(kMarker);
}

bool ready() {
    return g_ready;
}

const std::string &why() {
    return g_why;
}

}  // namespace privatenet
