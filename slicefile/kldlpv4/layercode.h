// Walk over the layer code shared by the image decoder and the sequence-code conversion.
#pragma once

#include <cstddef>

namespace KLDLPV4 {
namespace layercode {

// The gray a stored 7-bit value stands for: 0 stays 0, anything else comes back odd.
inline unsigned char layerGray(unsigned int value) {
    return value == 0 ? 0 : static_cast<unsigned char>((value << 1) | 1);
}

// Walks the layer code run by run: fn(count, gray) until the code ends or fn returns false. A run whose
// count bytes are cut off by the end of the code ends the walk.
template <typename Fn>
inline void walkLayerCode(const unsigned char *code, size_t length, Fn &&fn) {
    size_t i = 0;
    while (i < length) {
        const unsigned char b = code[i++];
        unsigned int n = 1;
        if (b & 0x80) {
            if (i >= length) {
                return;
            }
            const unsigned char c = code[i++];
            if (c < 0x80) {
                n = c;
            } else if ((c & 0xC0) == 0x80) {
                if (i + 1 > length) {
                    return;
                }
                n = (static_cast<unsigned int>(c & 0x3F) << 8) + code[i];
                i += 1;
            } else if ((c & 0xE0) == 0xC0) {
                if (i + 2 > length) {
                    return;
                }
                n = (static_cast<unsigned int>(c & 0x1F) << 16) + (static_cast<unsigned int>(code[i]) << 8) +
                    code[i + 1];
                i += 2;
            } else if ((c & 0xF0) == 0xE0) {
                if (i + 3 > length) {
                    return;
                }
                n = (static_cast<unsigned int>(c & 0x0F) << 24) + (static_cast<unsigned int>(code[i]) << 16) +
                    (static_cast<unsigned int>(code[i + 1]) << 8) + code[i + 2];
                i += 3;
            }
        }
        if (!fn(n, layerGray(b & 0x7F))) {
            return;
        }
    }
}

}  // namespace layercode
}  // namespace KLDLPV4
