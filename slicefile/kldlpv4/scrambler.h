// Layer scrambler shared by every writer and reader of the library: a byte-wise XOR with a 32-bit state that
// starts at step * (LayerMultiplier * layer - LayerOffset) and grows by step = KeyMultiplier * key -
// KeyOffset after every fourth byte (all modulo 2^32). Applying it twice restores the bytes; key 0 leaves
// them as they are. Files this library writes carry key 0; reading files scrambled by another producer needs
// that producer's constants.
#pragma once

#include <cstddef>

namespace KLDLPV4 {
namespace scrambler {

constexpr unsigned int KeyMultiplier = 0x2F6B4C1Du;
constexpr unsigned int KeyOffset = 0x13A7E5C9u;
constexpr unsigned int LayerMultiplier = 0x6C8E9CF5u;
constexpr unsigned int LayerOffset = 0x3B1D2A47u;

void apply(unsigned int key, unsigned int layerIndex, unsigned char *bytes, size_t count);

}  // namespace scrambler
}  // namespace KLDLPV4
