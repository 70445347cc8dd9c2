/*
 * Prefixes absolute device paths with the folder from the environment and leaves others alone. The
 * C form wraps the same mapping and copies the result into a caller's buffer.
 */
#include "devroot.h"

#include <cstdlib>
#include <cstring>

namespace devroot {

std::string root() {
    const char *env = std::getenv("TESSARON_ROOT");
    if (env == nullptr) {
        return {};
    }
    std::string r(env);
    while (!r.empty() && r.back() == '/') {
        r.pop_back();
    }
    return r;
}

std::string path(const std::string &devicePath) {
    if (devicePath.empty() || devicePath.front() != '/') {
        return devicePath;
    }
    const std::string r = root();
    if (r.empty()) {
        return devicePath;
    }
    // The character after the prefix must be a slash or the end: with root /tmp/r, /tmp/rx is not
    // inside.
    if (devicePath.compare(0, r.size(), r) == 0 &&
        (devicePath.size() == r.size() || devicePath[r.size()] == '/')) {
        return devicePath;
    }
    return r + devicePath;
}

}  // namespace devroot

extern "C" size_t devroot_path(const char *devicePath, char *out, size_t outLen) {
    const std::string mapped = devroot::path(devicePath ? devicePath : "");
    if (out != nullptr && outLen > 0) {
        const size_t n = mapped.size() < outLen - 1 ? mapped.size() : outLen - 1;
        std::memcpy(out, mapped.data(), n);
        out[n] = '\0';
    }
    return mapped.size();
}
