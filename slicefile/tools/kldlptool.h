// kldlptool: makes a print file of any supported suffix (.ctb, .kldlpv4, .kldlp, .klline) from a folder of
// PNG layers and a parameter file, makes a small sample file for a machine, prints a file's header and layer
// table, and extracts its layers as PNGs.
//
// Layer folder: every *.png whose name does not start with "preview", in name order, 8-bit gray (other
// PNGs are converted), all of one size. preview0.png, preview1.png and preview2.png, when present, are the
// three preview pictures (RGB); missing ones are black 16 x 16 pictures.
//
// Parameter file: "key = value" lines, "#" starts a comment. Keys: see jobKeys().
//
// The line format stores no gray: a layer becomes one path per vertical run of lit pixels (above 15), and
// extraction gives those pixels back as 255.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace kldlp {
class DLPWriter;
}

namespace kldlptool {

// The keys a parameter file may hold.
const std::vector<std::string> &jobKeys();
// Applies a parameter file to a front end; false with a reason for an unknown key or a bad value.
bool applyJobFile(const std::string &path, kldlp::DLPWriter &writer, int &batchSize, std::string &error);

// 0 on success; a message on err otherwise.
int writeFile(const std::string &layerFolder, const std::string &jobFile, const std::string &outFile,
              std::ostream &out, std::ostream &err);
// A print file of a letter T for one machine of a machine INI file, with its resolution, pixel size and print
// values: layerCount times the same layer (the default, a small sample, is 1 mm high).
int writeSample(const std::string &machineFile, const std::string &machine, const std::string &outFile,
                std::ostream &out, std::ostream &err, int layerCount = 20);
int printInfo(const std::string &file, std::ostream &out, std::ostream &err);
// Writes layer_00000.png, layer_00001.png, ... into an existing folder.
int extractLayers(const std::string &file, const std::string &outFolder, std::ostream &out, std::ostream &err);

int run(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);

}  // namespace kldlptool
