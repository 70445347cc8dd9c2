/*
 * Moves the test program into its own network namespace by running it again through unshare, and
 * builds the links there with the ip tool. An environment variable tells the two runs apart:
 * enter() sets it and replaces the process, and the new process finds it and calls setUp(). The
 * outcome is kept in file-level variables that ready(), hostLacks() and why() merely return, so
 * enter() has to run before them.
 */
#include "privatenet.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hosttool.h"

extern char **environ;

namespace privatenet {
namespace {

bool g_ready = false;
bool g_lacks = false;
// Stands until enter() stores another reason, so a main() without that call gets a failure that
// names the cause. After a successful setup the text is empty.
std::string g_why = "the program did not call privatenet::enter";
const char *const kMarker = "WIRECART_PRIVATE_NET";

// Runs a program found by hosttool::find with an argument list; "" when it exited with 0, else the command, how
// it ended and what it printed.
std::string run(std::vector<std::string> args) {
    std::string command;
    for (const std::string &a : args) {
        command += (command.empty() ? "" : " ") + a;
    }
    const std::string program = hosttool::find(args[0]);
    std::vector<char *> argv;
    for (std::string &a : args) {
        // argv points into the strings of args, so args must stay unchanged until the spawn.
        // Taking it by value gives the writable copies that posix_spawn's argument type asks for.
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) {
        return command + ": no pipe: " + std::strerror(errno);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its write end before reading; otherwise read() would never report
    // the end of the output and the loop would hang.
    close(out[1]);
    std::string said;
    char buf[256];
    ssize_t n = 0;
    // The output is drained before waitpid, because a child that fills the pipe blocks until
    // someone reads and would never exit.
    while (spawned == 0 && (n = read(out[0], buf, sizeof buf)) > 0) {
        said.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    if (spawned != 0) {
        return command + ": " + std::strerror(spawned);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        return command + ": lost: " + std::strerror(errno);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return "";
    }
    const std::string end = WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                              : "signal " + std::to_string(WTERMSIG(status));
    return command + ": " + end + ": " + said;
}

// "" when the namespace is ready, else what failed.
std::string setUp() {
    std::vector<std::vector<std::string>> steps{{"ip", "link", "set", "lo", "up"}};
    for (const std::string n : {"a", "b"}) {
        const std::string subnet = n == "a" ? "10.77.1.1/24" : "10.77.2.1/24";
        steps.push_back({"ip", "link", "add", "w" + n + "0", "type", "veth", "peer", "name", "w" + n + "1"});
        steps.push_back({"ip", "addr", "add", subnet, "dev", "w" + n + "0"});
        steps.push_back({"ip", "link", "set", "w" + n + "0", "up"});
        steps.push_back({"ip", "link", "set", "w" + n + "1", "up"});
    }
    // Later steps build on earlier ones, so the first failure ends the setup and is the one
    // reported.
    for (const std::vector<std::string> &step : steps) {
        const std::string failed = run(step);
        if (!failed.empty()) {
            return failed;
        }
    }
    return "";
}

void lacking(const std::string &tool) {
    g_lacks = true;
    g_why = hosttool::lacks(tool);
    std::fprintf(stderr, "private network: %s\n", g_why.c_str());
}

}  // namespace

void enter(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) {
            g_why = "the tests were only listed";
            return;
        }
    }
    if (std::getenv(kMarker) != nullptr) {
        if (hosttool::find("ip").empty()) {
            lacking("ip");
            return;
        }
        g_why = setUp();
        g_ready = g_why.empty();
        if (!g_ready) {
            g_why = "private network: " + g_why;
            std::fprintf(stderr, "%s\n", g_why.c_str());
        }
        return;
    }
    const std::string unshare = hosttool::find("unshare");
    if (unshare.empty()) {
        lacking("unshare");
        return;
    }
    char self[PATH_MAX] = {};
    // readlink does not terminate the text, so one byte of the zeroed buffer is held back for the
    // end mark.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) {
        g_why = std::string("private network: /proc/self/exe: ") + std::strerror(errno);
        return;
    }
    // Must come before the exec: the new process inherits it and so does not call unshare again.
    setenv(kMarker, "1", 1);
    // A call such as "prog --gtest_filter=X" becomes "unshare -rn /path/prog --gtest_filter=X".
    // The -r maps the user to root in a new user namespace, which gives the rights to configure
    // the links.
    std::vector<char *> args{const_cast<char *>("unshare"), const_cast<char *>("-rn"), self};
    for (int i = 1; i < argc; ++i) {
        args.push_back(argv[i]);
    }
    args.push_back(nullptr);
    // From here on unshare's own exit status and words are the program's: a refused namespace fails the test.
    execv(unshare.c_str(), args.data());
    // execv returns only on failure, so from here the process goes on outside a namespace, and the
    // marker is taken back.
    g_why = std::string("private network: exec ") + unshare + ": " + std::strerror(errno);
    std::fprintf(stderr, "%s\n", g_why.c_str());
    unsetenv(kMarker);
}

bool ready() {
    return g_ready;
}

bool hostLacks() {
    return g_lacks;
}

const std::string &why() {
    return g_why;
}

}  // namespace privatenet
