// Plain image buffer of the kldlp formats: width, height, bytes per pixel and one block from the C allocator.
#pragma once

#include <cstddef>

namespace kldlp {

class DlpImage {
public:
    // The numeric value is the number of bytes per pixel.
    enum PIXEL_TYPE { PIXEL_GRAY8 = 1, PIXEL_COLOR16 = 2 };

    DlpImage();
    DlpImage(int width, int height);
    DlpImage(int width, int height, PIXEL_TYPE type);
    DlpImage(const DlpImage &other);
    DlpImage &operator=(const DlpImage &other);
    ~DlpImage();

    void release();
    unsigned char *bits() const { return m_Data; }
    // Allocates size() zero bytes when no block is held; false when there is still none afterwards (an empty
    // image, or the allocation failed).
    bool needData();
    // Hands the block over; the caller frees it with free().
    unsigned char *detachData();

    // Bytes of the whole image; 0 for a negative size or one that does not fit in memory.
    size_t size() const;
    size_t widthBytes() const;
    int pixelWidth() const { return m_PixelType; }
    PIXEL_TYPE pixelType() const { return m_PixelType; }
    int width() const { return m_Width; }
    int height() const { return m_Height; }
    bool haveDatas() const { return m_Data != nullptr; }

private:
    unsigned char *m_Data = nullptr;
    int m_Width = 0;
    int m_Height = 0;
    PIXEL_TYPE m_PixelType = PIXEL_GRAY8;
};

}  // namespace kldlp
