// libFuzzer target: any bytes, read as a kldlpv4 file through every path the printer takes, must be
// refused or read without a fault.
#include "checksum/checksum.h"
#include "kldlpv4/kldlpv4read.h"

#include "fuzz_input.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Takes the fuzzer's bytes as a file, runs the checksum over it and ignores the verdict, then
// opens it without a check so that damaged content still reaches the parser. The parse result is
// ignored as well: whatever records the reader holds afterwards are decoded, first the previews,
// then the layers up to a limit, each in several output forms. A wrong size traps, which the
// fuzzer reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = fuzzInputFile(data, size);
    if (path.empty()) {
        return 0;
    }

    kldlp::CheckSum::instance()->checkFileSum(path.c_str());

    KLDLPV4::KLDLPV4Read reader;
    if (reader.openDlpFile(path, false) != 0) {
        return 0;
    }
    reader.parseFile();
    const KLDLPV4::HeaderSettings *header = reader.headerSettings();
    for (const KLDLPV4::PreView *preview : reader.preViews()) {
        // Widened before the multiplication, so that two huge sides are not multiplied in a
        // narrower type, where the product could wrap to a small number and pass the limit.
        if (static_cast<size_t>(preview->m_ResolutionX) * preview->m_ResolutionY <= kMaxFuzzPixels) {
            preview->decodeImg(preview->m_ImageData.data(),
                               static_cast<unsigned>(preview->m_ImageData.size()));
        }
    }
    if (!header) {
        return 0;
    }
    const size_t pixels = static_cast<size_t>(header->m_ResolutionX) * header->m_ResolutionY;
    if (pixels > kMaxFuzzPixels) {
        return 0;
    }
    const std::vector<KLDLPV4::LayerDef *> layers = reader.layerDef();
    std::vector<unsigned char> out(pixels + 44);
    const unsigned char mask[6] = {255, 10, 0, 128, 200, 77};
    for (size_t i = 0; i < layers.size() && i < kMaxFuzzLayers; ++i) {
        const int index = static_cast<int>(i);
        std::vector<unsigned char> image = reader.readLayerImage(header, layers[i], index, nullptr);
        // An empty image is the accepted answer for a layer that cannot be decoded; a partly
        // filled one is not.
        if (!image.empty() && image.size() != pixels) {
            __builtin_trap();
        }
        int length = 0;
        reader.readLayerImage(header, layers[i], index, out.data(), length, nullptr, 0, 0);
        reader.readLayerImage(header, layers[i], index, out.data(), length, mask, 3, 2);
        if (length > static_cast<int>(pixels)) {
            __builtin_trap();
        }
        layers[i]->decodeSeqData(reader, reinterpret_cast<char *>(out.data()), header->m_ResolutionX,
                                 header->m_ResolutionY);
        KLDLPV4::LayerDefEx extended;
        reader.readLayerImage(layers[i], &extended);
    }
    return 0;
}
