/*
 * Manages one block from the C allocator per image. The shape constructors allocate nothing; a
 * block comes from needData or from copying an image that has one, and its length follows from the
 * shape through size. An image without a block is a normal state that callers have to test for.
 */
#include "io/dlpimage.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace kldlp {

DlpImage::DlpImage() = default;

DlpImage::DlpImage(int width, int height) : m_Width(width), m_Height(height) {}

DlpImage::DlpImage(int width, int height, PIXEL_TYPE type)
    : m_Width(width), m_Height(height), m_PixelType(type) {}

// A failed allocation leaves a copy with the right shape but no block.
DlpImage::DlpImage(const DlpImage &other)
    : m_Width(other.m_Width), m_Height(other.m_Height), m_PixelType(other.m_PixelType) {
    size_t bytes = size();
    if (other.m_Data && bytes > 0) {
        m_Data = static_cast<unsigned char *>(std::malloc(bytes));
        if (m_Data) {
            std::memcpy(m_Data, other.m_Data, bytes);
        }
    }
}

DlpImage &DlpImage::operator=(const DlpImage &other) {
    if (this == &other) {
        return *this;
    }
    if (!other.m_Data) {
        release();
        m_Width = other.m_Width;
        m_Height = other.m_Height;
        m_PixelType = other.m_PixelType;
        return *this;
    }
    // Compared before the shape is overwritten: an equal shape means the held block already has
    // the right size and is reused.
    bool sameShape =
        m_Data && m_Width == other.m_Width && m_Height == other.m_Height && m_PixelType == other.m_PixelType;
    m_Width = other.m_Width;
    m_Height = other.m_Height;
    m_PixelType = other.m_PixelType;
    size_t bytes = size();
    if (!sameShape) {
        // realloc acts as malloc when no block is held; on failure it keeps the old block, which
        // release then frees.
        void *grown = bytes > 0 ? std::realloc(m_Data, bytes) : nullptr;
        if (!grown) {
            // A failed resize leaves the image without data rather than with a block of the wrong size.
            release();
            return *this;
        }
        m_Data = static_cast<unsigned char *>(grown);
    }
    std::memcpy(m_Data, other.m_Data, bytes);
    return *this;
}

DlpImage::~DlpImage() {
    release();
}

void DlpImage::release() {
    std::free(m_Data);
    m_Data = nullptr;
}

bool DlpImage::needData() {
    if (!m_Data) {
        size_t bytes = size();
        if (bytes > 0) {
            m_Data = static_cast<unsigned char *>(std::calloc(bytes, 1));
        }
    }
    return m_Data != nullptr;
}

unsigned char *DlpImage::detachData() {
    unsigned char *data = m_Data;
    m_Data = nullptr;
    return data;
}

size_t DlpImage::size() const {
    if (m_Width <= 0 || m_Height <= 0) {
        return 0;
    }
    // Multiplied in 64 bits, where two positive ints times 2 always fit: 50000 x 50000 x 2 is
    // 5000000000, which a 32-bit size_t cannot hold, so the result there is 0.
    uint64_t bytes =
        static_cast<uint64_t>(m_Width) * static_cast<uint64_t>(m_Height) * static_cast<uint64_t>(m_PixelType);
    return bytes > SIZE_MAX ? 0 : static_cast<size_t>(bytes);
}

size_t DlpImage::widthBytes() const {
    return m_Width <= 0 ? 0 : static_cast<size_t>(m_Width) * static_cast<size_t>(m_PixelType);
}

}  // namespace kldlp
