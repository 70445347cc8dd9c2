// The fuzz targets' input as a file: the bytes go into one memory file per process, so nothing touches the
// disk, and the readers open it by its /proc path.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Layer work is bounded per input so the fuzzer spends its time on parsing, not on huge blank images.
constexpr size_t kMaxFuzzPixels = 1u << 20;
constexpr unsigned kMaxFuzzLayers = 8;

// The path of a file holding exactly these bytes, or "" when the memory file could not take them.
inline std::string fuzzInputFile(const uint8_t *data, size_t size) {
    static const int fd = memfd_create("slicefile-fuzz", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
        return std::string();
    }
    return "/proc/self/fd/" + std::to_string(fd);
}
