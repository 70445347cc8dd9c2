// Child processes of the shell's tests and benchmark: a program with extra environment entries and its
// output in a file (or /dev/null), stopped for good at the end.
#pragma once

#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace childprocess {

// args[0] is the program's path; out "" sends the output to /dev/null. The child's id, or -1.
inline pid_t spawn(const std::vector<std::string> &args, const std::vector<std::string> &extraEnv,
                   const std::string &out) {
    std::vector<char *> argv;
    for (const std::string &a : args) {
        argv.push_back(const_cast<char *>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<std::string> envStore(extraEnv);
    for (char **e = environ; *e != nullptr; ++e) {
        envStore.emplace_back(*e);
    }
    std::vector<char *> envp;
    for (std::string &e : envStore) {
        envp.push_back(const_cast<char *>(e.c_str()));
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string target = out.empty() ? "/dev/null" : out;
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

inline void stopChild(pid_t pid) {
    if (pid > 0) {
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
    }
}

}  // namespace childprocess
