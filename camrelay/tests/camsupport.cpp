/*
 * Builds JPEGs whose pixels can be predicted, lists the units of an H.264 frame and reads
 * published frames through a separate read-only mapping. make_jpeg fills luma from ramp_at, so a
 * test can compute the expected value of a decoded pixel with the same function. A ShareReader
 * must be opened successfully before anything is read through it, because word, ready_frame and
 * wait_frames use the mapping without checking it.
 */
#include "camsupport.h"

#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <jpeglib.h>

#include "memfd_share.h"
#include "videoShare.h"

uint8_t ramp_at(int x, int y) {
    // The sum wraps at 256: x = 200, y = 100 gives 300 & 0xff = 44.
    return (uint8_t)((x + y) & 0xff);
}

Bytes make_jpeg(int width, int height, int components, uint8_t cb, uint8_t cr) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // With a null buffer libjpeg allocates the output itself and leaves it to the caller, so the
    // bytes are copied into the result before free.
    unsigned char *mem = nullptr;
    unsigned long mem_len = 0;
    jpeg_mem_dest(&c, &mem, &mem_len);
    c.image_width = (JDIMENSION)width;
    c.image_height = (JDIMENSION)height;
    c.input_components = components;
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_YCbCr;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, components == 1 ? JCS_GRAYSCALE : JCS_YCbCr);
    // Setting the colour space also resets the sampling factors, by default to halved chroma for
    // YCbCr, so this loop has to come after it.
    for (int i = 0; i < c.num_components; ++i) {
        c.comp_info[i].h_samp_factor = 1;
        c.comp_info[i].v_samp_factor = 1;
    }
    jpeg_set_quality(&c, 100, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row((size_t)width * (size_t)components);
    while (c.next_scanline < c.image_height) {
        const int y = (int)c.next_scanline;
        for (int x = 0; x < width; ++x) {
            uint8_t *p = &row[(size_t)x * (size_t)components];
            p[0] = ramp_at(x, y);
            if (components == 3) {
                p[1] = cb;
                p[2] = cr;
            }
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    Bytes out(mem, mem + mem_len);
    jpeg_destroy_compress(&c);
    free(mem);
    return out;
}

std::vector<int> nal_types(const uint8_t *d, size_t len) {
    std::vector<int> types;
    size_t i = 0;
    while (i + 4 < len) {
        if (!(d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 0 && d[i + 3] == 1)) {
            types.push_back(-1);
            return types;
        }
        types.push_back(d[i + 4] & 0x1f);
        size_t j = i + 4;
        // Stops at a 3-byte start code too, so that the check at the top of the loop can report
        // it: 00 00 00 01 65 88 00 00 01 41 9a gives 5, then -1.
        while (j + 3 < len &&
               !(d[j] == 0 && d[j + 1] == 0 && (d[j + 2] == 1 || (d[j + 2] == 0 && d[j + 3] == 1)))) {
            ++j;
        }
        if (j + 3 >= len) {
            break;
        }
        i = j;
    }
    return types;
}

ShareReader::~ShareReader() {
    if (m_base != nullptr) {
        munmap(const_cast<uint8_t *>(m_base), m_size);
    }
}

bool ShareReader::open(const char *sock_path) {
    int fd = -1;
    uint32_t size = 0;
    if (memfd_client_get(sock_path, &fd, &size, 2000) != 0) {
        return false;
    }
    void *m = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    // The mapping stays valid after the descriptor is closed.
    close(fd);
    if (m == MAP_FAILED) {
        return false;
    }
    m_base = static_cast<const uint8_t *>(m);
    m_size = size;
    return true;
}

uint32_t ShareReader::word(uint32_t offset) const {
    uint32_t v;
    memcpy(&v, m_base + offset, sizeof v);
    return v;
}

Bytes ShareReader::ready_frame() const {
    // Acquire pairs with the release store in share_frame_write, so the length and bytes written
    // before the offset was published are visible here.
    const uint32_t at =
        __atomic_load_n(reinterpret_cast<const uint32_t *>(m_base + SHARE_OFF_READY), __ATOMIC_ACQUIRE);
    const uint32_t len = word(at);
    // The sum is done in 64 bits so that a huge length cannot wrap round and pass the check.
    if (at + 4 + (uint64_t)len > m_size) {
        return {};
    }
    return Bytes(m_base + at + 4, m_base + at + 4 + len);
}

bool ShareReader::wait_frames(int count, int timeout_ms) const {
    // Slots alternate, so every publication moves the ready offset.
    uint32_t last = word(SHARE_OFF_READY);
    // Counts changes seen between polls. Two publications within one poll bring the offset back to
    // the same slot, so seen can be lower than the number of frames published but not higher.
    int seen = 0;
    for (int waited = 0; waited <= timeout_ms; ++waited) {
        const uint32_t now = word(SHARE_OFF_READY);
        if (now != last) {
            last = now;
            if (++seen >= count) {
                return true;
            }
        }
        usleep(1000);
    }
    return false;
}
