// A peer program for the tests (a simulator, a fake server), started with posix_spawn rather than QProcess.
// QProcess starts its child with a raw clone that passes by the fork handlers of the C library and of
// ThreadSanitizer: a child cloned while another thread of the test held one of their locks can hang before it
// runs the program (seen in the ThreadSanitizer pass on a loaded machine as a simulator that "did not start"
// within 30 s). posix_spawn's child runs only the C library's own code until the program starts.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

class SpawnedChild {
public:
    SpawnedChild() = default;
    SpawnedChild(const SpawnedChild &) = delete;
    SpawnedChild &operator=(const SpawnedChild &) = delete;
    ~SpawnedChild() { stop(); }

    // args[0] is the program's path. Its input and output are pipes to this object; its error output goes to
    // errFile ("" leaves it on the test's own). False, with error(), when it could not be started.
    bool start(const std::vector<std::string> &args, const std::string &errFile = "") {
        int in[2] = {-1, -1};
        int out[2] = {-1, -1};
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            m_error = std::string("pipe: ") + std::strerror(errno);
            closeAll({in[0], in[1], out[0], out[1]});
            return false;
        }
        std::vector<char *> argv;
        for (const std::string &a : args) {
            argv.push_back(const_cast<char *>(a.c_str()));
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (!errFile.empty()) {
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0644);
        }
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        closeAll({in[0], out[1]});
        if (rc != 0) {
            m_error = args[0] + ": " + std::strerror(rc);
            closeAll({in[1], out[0]});
            return false;
        }
        m_pid = pid;
        m_in = in[1];
        m_out = out[0];
        return true;
    }

    // The next line of its output, without the newline; nothing when none came within ms or the output ended.
    std::optional<std::string> readLine(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const size_t nl = m_buffer.find('\n');
            if (nl != std::string::npos) {
                std::string line = m_buffer.substr(0, nl);
                m_buffer.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (m_out < 0 || left.count() <= 0) {
                return std::nullopt;
            }
            struct pollfd p {m_out, POLLIN, 0};
            const int ready = poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready <= 0) {
                return std::nullopt;
            }
            char chunk[4096];
            const ssize_t n = ::read(m_out, chunk, sizeof(chunk));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                closeAll({m_out});
                m_out = -1;
                return std::nullopt;
            }
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
    }

    // The rest of its output, until it closes it or ms pass.
    std::string readAll(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        std::string all;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            const std::optional<std::string> line = readLine(static_cast<int>(std::max<long long>(0, left.count())));
            if (!line) {
                break;
            }
            all += *line + "\n";
        }
        all += m_buffer;  // a last line without its newline
        m_buffer.clear();
        return all;
    }

    // Its input ends (a server that runs until then ends).
    void closeInput() {
        closeAll({m_in});
        m_in = -1;
    }

    bool running() { return m_pid > 0 && !reaped(0); }

    // Waits up to ms for it to end; true when it has.
    bool waitFinished(int ms) {
        if (m_pid <= 0) {
            return true;
        }
        return reaped(ms);
    }

    // Its exit code once it has ended (-1 while it runs, or when a signal ended it).
    int exitCode() const { return m_status >= 0 && WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1; }

    void signal(int sig) {
        if (m_pid > 0 && m_status < 0) {
            ::kill(m_pid, sig);
        }
    }

    // Asks it to end, and ends it after graceMs.
    void stop(int graceMs = 3000) {
        if (m_pid > 0 && m_status < 0) {
            signal(SIGTERM);
            if (!waitFinished(graceMs)) {
                signal(SIGKILL);
                waitFinished(graceMs);
            }
        }
        closeInput();
        closeAll({m_out});
        m_out = -1;
    }

    const std::string &error() const { return m_error; }

private:
    static void closeAll(std::initializer_list<int> fds) {
        for (int fd : fds) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    // True once the child has ended and been reaped, waiting up to ms for that.
    bool reaped(int ms) {
        if (m_status >= 0) {
            return true;
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            int status = 0;
            const pid_t r = waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                m_status = status;
                return true;
            }
            if (r < 0 && errno != EINTR) {
                m_status = 0;  // not ours to wait for any more
                return true;
            }
            if (std::chrono::steady_clock::now() >= end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_status = -1;
    std::string m_buffer;
    std::string m_error;
};
