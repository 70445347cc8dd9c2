// Helpers for the capture-side tests: JPEG pictures made with libjpeg, H.264 unit listing, and a reader of
// the shared frame area that gets the memory file through its socket like any other local process.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// A JPEG of the given size. With 3 components the picture is YCbCr: Y a horizontal ramp (x + y) & 0xff,
// Cb and Cr the given constants; with 1 component only the ramp. Quality 100, no chroma subsampling.
Bytes make_jpeg(int width, int height, int components, uint8_t cb = 90, uint8_t cr = 170);
uint8_t ramp_at(int x, int y);

// NAL unit types of an Annex-B frame, in order; every unit must start with a 4-byte start code, otherwise
// the list holds -1 at that place.
std::vector<int> nal_types(const uint8_t *data, size_t len);

class ShareReader {
public:
    ShareReader() = default;
    ~ShareReader();
    ShareReader(const ShareReader &) = delete;
    ShareReader &operator=(const ShareReader &) = delete;

    // Gets the area from the socket (a device path) and maps it read-only.
    bool open(const char *sock_path = "/tmp/h264_sock");
    uint32_t size() const { return m_size; }
    uint32_t word(uint32_t offset) const;
    // The newest complete frame (at the ready offset).
    Bytes ready_frame() const;
    // Waits until the ready offset has moved count times (polled every millisecond); false on time-out.
    bool wait_frames(int count, int timeout_ms) const;

private:
    const uint8_t *m_base = nullptr;
    uint32_t m_size = 0;
};
