// libFuzzer target: any bytes, read as a CTB file section by section as a reader of the format does, must be
// refused or read without a fault.
#include "ctb/ctbread.h"

#include "fuzz_input.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = fuzzInputFile(data, size);
    if (path.empty()) {
        return 0;
    }

    CTB::CTBRead reader;
    // Parsing is tried only after a successful open, and a refusal by either is a valid outcome
    // that ends the run.
    if (reader.openDlpFile(path, true) != 0 || !reader.parseFile()) {
        return 0;
    }
    const CTB::HeaderSettings &header = *reader.headerSettings();
    for (const auto &preview : reader.preViews()) {
        // The resolution comes from the input, so decoding is capped; widening before the
        // multiplication keeps a huge product from slipping under the cap.
        if (static_cast<size_t>(preview->m_ResolutionX) * preview->m_ResolutionY <= kMaxFuzzPixels) {
            preview->decodeImg(preview->m_ImageData.data(), static_cast<unsigned>(preview->m_ImageData.size()));
        }
    }
    reader.printParameters();
    reader.slicerInfo();
    const size_t pixels = static_cast<size_t>(header.m_ResolutionX) * header.m_ResolutionY;
    const std::vector<std::shared_ptr<CTB::LayerDef>> layers = reader.layerDef(true);
    for (size_t i = 0; i < layers.size() && i < kMaxFuzzLayers; ++i) {
        if (pixels <= kMaxFuzzPixels) {
            std::vector<unsigned char> image =
                reader.readLayerImage(header, *layers[i], static_cast<int>(i), CTB::LayerDefEx());
            // An empty image means the layer was refused. Anything else must hold one byte per
            // pixel, and the trap turns a wrong size into a crash that libFuzzer reports.
            if (!image.empty() && image.size() != pixels) {
                __builtin_trap();
            }
        }
        CTB::LayerDef entry = *layers[i];
        CTB::LayerDefEx extended;
        if (reader.readLayerImage(entry, extended) > static_cast<long long>(size)) {
            __builtin_trap();
        }
    }
    // This call handles the whole list at once, so the loop's cap cannot limit it.
    if (layers.size() <= kMaxFuzzLayers) {
        reader.layerDefEx();
    }
    return 0;
}
