// The simulators' side of a pseudo-terminal: the printer program opens the terminal side as its serial port.
#pragma once

#include <cstdio>
#include <string>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace simpty {

struct Pty {
    int master = -1;
    int slave = -1;  // the terminal side, kept open by the simulator itself
    std::string path;
    std::string link;
};

// Opens a pseudo-terminal. Its terminal side stays open here, raw, so the line discipline neither echoes nor
// reports a hang-up before or between the program's opens (and a simulator can flush what the program has not
// read yet). The master is non-blocking. The terminal side is linked at `link` when one is given, and its path
// is printed as the first line of standard output. Errors go to standard error after `program`; false then.
inline bool open(const char *program, const std::string &link, Pty &pty) {
    const auto fail = [program](const char *what) {
        std::fprintf(stderr, "%s: ", program);
        std::perror(what);
        return false;
    };
    pty.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty.master < 0 || grantpt(pty.master) != 0 || unlockpt(pty.master) != 0) {
        return fail("pseudo-terminal");
    }
    const char *name = ptsname(pty.master);
    if (name == nullptr) {
        return fail("ptsname");
    }
    pty.path = name;
    pty.slave = ::open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty.slave < 0) {
        return fail("open terminal side");
    }
    struct termios tio {};
    tcgetattr(pty.slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(pty.slave, TCSANOW, &tio);
    fcntl(pty.master, F_SETFL, fcntl(pty.master, F_GETFL) | O_NONBLOCK);

    if (!link.empty()) {
        ::unlink(link.c_str());
        if (::symlink(pty.path.c_str(), link.c_str()) != 0) {
            return fail("link");
        }
        pty.link = link;
    }
    std::printf("%s\n", pty.path.c_str());
    std::fflush(stdout);
    return true;
}

// Removes the link and closes both sides.
inline void close(Pty &pty) {
    if (!pty.link.empty()) {
        ::unlink(pty.link.c_str());
    }
    if (pty.slave >= 0) {
        ::close(pty.slave);
    }
    if (pty.master >= 0) {
        ::close(pty.master);
    }
    pty = Pty();
}

}  // namespace simpty
