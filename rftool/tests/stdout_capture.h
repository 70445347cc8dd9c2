// Captures what the code under test prints on standard output. The file lives in $TMPDIR, so a confined
// run (which gives every test its own TMPDIR) sees no write outside it.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

class StdoutCapture {
public:
    void begin() {
        fflush(stdout);
        const char *dir = getenv("TMPDIR");
        std::string name = std::string(dir && *dir ? dir : "/tmp") + "/rftool-stdout.XXXXXX";
        m_fd = mkstemp(&name[0]);
        unlink(name.c_str());
        m_saved = dup(1);
        dup2(m_fd, 1);
    }

    std::string end() {
        if (m_fd < 0) return {};
        fflush(stdout);
        dup2(m_saved, 1);
        close(m_saved);
        std::string out;
        lseek(m_fd, 0, SEEK_SET);
        char buf[4096];
        ssize_t n;
        while ((n = read(m_fd, buf, sizeof(buf))) > 0) out.append(buf, (size_t)n);
        close(m_fd);
        m_fd = -1;
        return out;
    }

    ~StdoutCapture() { end(); }

private:
    int m_fd = -1;
    int m_saved = -1;
};
