// Helpers shared by the slice-file tests: a temporary folder, raw byte files and small sample kldlpv4 and CTB
// files.
#pragma once

#include "ctb/ctbwrite.h"
#include "kldlpv4/kldlpv4records.h"

#include <tempdevroot.h>

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

class TempFolder {
public:
    std::string file(const std::string &name) const { return m_root.dir() + "/" + name; }

private:
    TempDeviceRoot m_root;
};

void writeBytes(const std::string &path, const Bytes &bytes);
Bytes readBytes(const std::string &path);
std::string hex(const Bytes &bytes);

// What the layer code keeps of a gray value (7 bits, odd when lit).
inline uint8_t quantizeGray(uint8_t g) {
    return (g >> 1) == 0 ? 0 : static_cast<uint8_t>(((g >> 1) << 1) | 1);
}

// A gray test image with runs of every length class, gradients and black areas.
Bytes patternImage(unsigned width, unsigned height, unsigned seed);
// R, G, B preview test picture.
Bytes patternPreview(unsigned width, unsigned height, unsigned seed);

struct SampleOptions {
    std::string machineName = "M1";
    unsigned width = 24;
    unsigned height = 10;
    unsigned layers = 3;
    unsigned key = 0;
    unsigned previewWidth = 6;
    unsigned previewHeight = 4;
};

// Writes a complete file through KLDLPV4Write, layer images from patternImage(width, height, layer index).
void writeSample(const std::string &path, const SampleOptions &options = SampleOptions());

// Writes the sample, then moves the data blocks of its last layers to the given file offsets (ascending,
// beyond the sample's own bytes), so that the file has holes of zeros between them. The layer table points
// at the moved blocks and the file ends in its CRC trailer at length - 4 (length 0: just after the last
// block). The holes are left unwritten, so even a file of gigabytes takes a few kilobytes of disk.
void writeSpreadSample(const std::string &path, const SampleOptions &options,
                       const std::vector<uint64_t> &lastBlocksAt, uint64_t length = 0);

struct CtbSample {
    unsigned version = 3;
    unsigned key = 0;
    unsigned layers = 3;
    unsigned width = 24;
    unsigned height = 10;
    std::string machineName = "ABCDE";
    // Preview codes of exactly these lengths when set; encoded pictures otherwise.
    std::vector<unsigned> previewCodeLengths;
};

// Fills a CTB writer with a whole file's records; layer i is patternImage(width, height, i).
void fillCtbSample(CTB::CTBWrite &writer, const CtbSample &sample);
// Writes a complete CTB file of the sample's records.
void writeCtbSample(const std::string &path, const CtbSample &sample = CtbSample());

void patchU32(Bytes &bytes, size_t at, uint32_t value);
void patchU16(Bytes &bytes, size_t at, uint16_t value);
uint32_t readU32(const Bytes &bytes, size_t at);
