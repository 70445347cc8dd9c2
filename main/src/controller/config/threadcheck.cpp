/*
 * Tells the main thread by its kernel thread id, which on Linux equals the process id, and aborts
 * with a message on request.
 */
#include "config/threadcheck.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace threadcheck {

bool onGuiThread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

void failed(const char *function, const char *expected) {
    std::fprintf(stderr, "thread check: %s runs on thread %ld, it expects %s\n", function,
                 static_cast<long>(syscall(SYS_gettid)), expected);
    std::abort();
}

}  // namespace threadcheck
