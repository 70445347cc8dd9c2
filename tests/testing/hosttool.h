// Tools of the host that a test needs (ffmpeg, unshare, ip, zbarimg). A test looks a tool up before it uses it
// and skips with the reason "host lacks TOOL" only when the look-up finds nothing (SKIP_UNLESS_HOST_HAS); a tool
// that is there and fails, or does not end, fails the test with what it said. test.sh's skip check
// (tests/tools/check_skips.py) accepts that reason in exactly this form, and only when its own look-up finds
// nothing either.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace hosttool {

// The program's path as the shell's `command -v` finds it, searching the sbin folders after PATH (ip lives
// there, and an ordinary PATH may lack them); "" when the host has none.
inline std::string find(const std::string &name) {
    const char *env = std::getenv("PATH");
    const std::string path = std::string(env != nullptr ? env : "/usr/bin:/bin") + ":/usr/sbin:/sbin";
    for (std::string::size_type start = 0; start <= path.size();) {
        std::string::size_type end = path.find(':', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string candidate = path.substr(start, end - start) + "/" + name;
        struct stat st {};
        if (end > start && ::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0) {
            return candidate;
        }
        start = end + 1;
    }
    return "";
}

// The reason a test skips with when the host lacks the program.
inline std::string lacks(const std::string &name) { return "host lacks " + name; }

}  // namespace hosttool

// In a test body: skips the test, saying "host lacks TOOL", unless the host has the program.
#define SKIP_UNLESS_HOST_HAS(tool)                                \
    do {                                                          \
        if (hosttool::find(tool).empty()) {                       \
            GTEST_SKIP() << hosttool::lacks(tool);                \
        }                                                         \
    } while (0)
