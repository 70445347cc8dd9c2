// The exposure image of a layer made in one pass from the layer's code: each run of the code is written
// straight into the frame-buffer pixels with the light-uniformity mask applied. It gives the same bytes as
// decoding to gray and converting with KLRGBDataSendFb::getMengCalImage, without the gray image.
//
// The gray sub-pixels are taken as one stream, three to a frame-buffer pixel and width x 3 to a line, as the
// conversion reads a decoded image. Unlit runs are wide fills, fully lit runs are copies of the lit line of
// their mask band (every pixel its mask value), and only pixels of other greys or split between runs go
// through the factor table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "maskfile/maskfile.h"

// factor[m][v] = m x v / 255 (integer division): a gray v under a mask value m.
const std::array<std::array<unsigned char, 256>, 256> &maskFactorTable();

class ExposureImageBuilder {
public:
    // The panel (sub-pixels) and the mask to apply; a null or unusable mask means full light everywhere.
    // Cheap when nothing changed since the last call.
    void setPanel(int panelX, int panelY, std::shared_ptr<const MengMask> mask);

    // Frame-buffer pixels of the image: panelX / 3 x panelY.
    int width() const { return m_width; }
    int height() const { return m_height; }
    size_t imageBytes() const { return static_cast<size_t>(m_width) * m_height * 4; }

    // Writes the whole image (imageBytes()) from the descrambled layer code. Runs beyond the image are
    // dropped; what the code leaves unwritten is unlit.
    void build(const unsigned char *code, size_t length, unsigned char *out) const;

private:
    int m_panelX = -1;
    int m_panelY = -1;
    int m_width = 0;
    int m_height = 0;
    int m_bands = 1;       // mask columns in use (bands down the height)
    int m_bandHeight = 1;  // lines of one band; the last band takes the rest
    std::shared_ptr<const MengMask> m_mask;
    // Per band, one line of pixels: lit (every sub-pixel the mask value) and the mask value alone.
    std::vector<uint32_t> m_litLines;
    std::vector<unsigned char> m_maskLines;
    std::vector<uint32_t> m_unlitLine;
};
