// libFuzzer target: the light-uniformity mask file (/device/mengData.doc) as the program loads it and applies
// it: a stick-borne, foreign or half-written file is read into the in-memory mask, which the exposure panel's
// output then lays over a layer picture and over the clear screen.
//
// Input: one byte choosing the machine record the panel's size comes from (as start-up reads the product's
// parameters, or one whose panel resolution is missing, as a broken or foreign machine file leaves it), then
// the file's bytes. What must hold: the mask in use has rows x cols cells, both at least one, and fits
// the panel, or is the white 2 x 2 default; a lit layer under it keeps every pixel's channels at or below
// the layer's, the clear screen shows the mask's own values.
#include <QByteArray>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "config/klparsefilemanager.h"
#include "config/printparamater.h"
#include "display/klrgbdatasendfb.h"
#include "fuzzsupport.h"
#include "maskfile/maskfile.h"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::app();
    fuzz::Bytes input(data, size);
    KLParseFileManager *store = KLParseFileManager::getInstance();
    store->parseFiles("QX31");
    if (input.flag()) {
        store->setIntValueToTorveMachine("OriginalResolutionX", 0);
        store->setIntValueToTorveMachine("OriginalResolutionY", 0);
    }
    creatPrintParamaterFromFile();
    fuzz::writeDeviceFile(MENG_DATA_FILE_PATH, input.rest());
    MaskFile::resetClearMask();
    const std::shared_ptr<const MengMask> mask = MaskFile::currentMask();
    check(mask != nullptr && mask->rows >= 1 && mask->cols >= 1 &&
          mask->cells.size() == static_cast<size_t>(mask->rows) * static_cast<size_t>(mask->cols));
    const bool white = mask->rows == 2 && mask->cols == 2 &&
                       std::all_of(mask->cells.begin(), mask->cells.end(), [](unsigned char c) { return c == 255; });
    check(white || MaskFile::maskFitsPanel(mask->rows, mask->cols));

    // A small picture of the layer: its gray level changes along both axes.
    const int width = 96;
    const int height = 60;
    std::vector<unsigned char> layer(static_cast<size_t>(width) * height * 3);
    for (size_t i = 0; i < layer.size(); ++i) {
        layer[i] = static_cast<unsigned char>(i * 7 % 256);
    }
    std::vector<unsigned char> out(static_cast<size_t>(width) * height * 4);
    KLRGBDataSendFb::getMengCalImage(out.data(), layer.data(), false, width, height);
    for (size_t p = 0; p < static_cast<size_t>(width) * height; ++p) {
        check(out[p * 4] <= layer[p * 3 + 2] && out[p * 4 + 1] <= layer[p * 3 + 1] && out[p * 4 + 2] <= layer[p * 3]);
    }
    KLRGBDataSendFb::getMengCalImage(out.data(), nullptr, true, width, height);
    for (size_t p = 0; p < static_cast<size_t>(width) * height; ++p) {
        check(out[p * 4 + 3] == 255 &&
              (mask->rows <= 2 ? out[p * 4] == 255
                               : std::find(mask->cells.begin(), mask->cells.end(), out[p * 4]) != mask->cells.end()));
    }
    fuzz::checkWorkingFolderEmpty();
    return 0;
}
