// The planner's estimate of a real kldlpv4 file, written and read back by the library, against the sum of the
// file's own layers worked out here: exposure, light-off and the lift and return moves at the file's speeds.
#include "kldlpv4/kldlpv4read.h"
#include "kldlpv4/kldlpv4write.h"
#include "printtime/printplanner.h"
#include "slicefile_testing.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace KLDLPV4;

struct PrintSettings {
    unsigned layers = 60;
    unsigned bottomLayers = 4;
    float bottomExposure = 2.5f;  // s; fractions of a second matter
    float exposure = 1.8f;
    float lightOff = 1.5f;
    float liftHeight = 6.0f;     // mm
    float liftSpeed = 240.0f;    // 60 x mm/s: 4 mm/s
};

void writePrint(const std::string &path, const PrintSettings &s) {
    KLDLPV4Write writer;
    ASSERT_EQ(writer.openDlpFile(path, false), 0);
    auto header = writer.headerSettings();
    header->m_Tag = v4Tag;
    header->m_MachineName = "QX47";
    header->m_ResolutionX = 16;
    header->m_ResolutionY = 8;
    header->m_LayerHeight = 0.05f;
    header->m_TotalHeight = 0.05f * static_cast<float>(s.layers);
    header->m_BottomLayerCount = s.bottomLayers;
    header->m_LayerCount = s.layers;
    header->m_LightPwm = 255;
    header->m_BottomLightPwm = 255;
    for (unsigned i = 0; i < ThumbnailsCount; ++i) {
        auto preview = std::make_shared<PreView>();
        preview->m_ResolutionX = 4;
        preview->m_ResolutionY = 2;
        Bytes rgb = patternPreview(4, 2, i);
        std::vector<unsigned char> code = PreView::encodeImg(rgb.data(), static_cast<unsigned>(rgb.size()));
        preview->m_ImageLength = static_cast<unsigned>(code.size());
        preview->m_ImageData = code;
        writer.preViews().push_back(preview);
    }
    auto params = writer.printParameters();
    params->m_BottomLiftHeight = s.liftHeight;
    params->m_BottomLiftSpeed = s.liftSpeed;
    params->m_LiftHeight = s.liftHeight;
    params->m_LiftSpeed = s.liftSpeed;
    params->m_RetractSpeed = s.liftSpeed;
    params->m_BottomLightOffDelay = s.lightOff;
    params->m_LightOffDelay = s.lightOff;
    params->m_BottomLayerCount = s.bottomLayers;
    params->m_ExposureTime = s.exposure;
    params->m_BottomExposureTime = s.bottomExposure;
    for (unsigned i = 0; i < s.layers; ++i) {
        Bytes gray = patternImage(16, 8, i);
        auto entry = std::make_shared<LayerDef>();
        entry->m_Data = LayerDef::encodeCtbImage(gray.data(), static_cast<unsigned>(gray.size()), 0, i);
        entry->m_DataSize = static_cast<unsigned>(entry->m_Data.size()) + LayerDefEx::size();
        entry->m_PositionZ = 0.05f * static_cast<float>(i + 1);
        entry->m_ExposureTime = i < s.bottomLayers ? s.bottomExposure : s.exposure;
        entry->m_LightOffDelay = s.lightOff;
        writer.layerDef().push_back(entry);
        auto extended = std::make_shared<LayerDefEx>();
        extended->m_LiftHeight = s.liftHeight;
        extended->m_LiftSpeed = s.liftSpeed;
        extended->m_RetractSpeed = s.liftSpeed;
        extended->m_LightPwm = 255;
        writer.layerDefEx().push_back(extended);
    }
    ASSERT_EQ(writer.encode(""), 0);
}

TEST(PrintTimeKldlpv4, EstimateMatchesTheFilesLayers) {
    TempFolder folder;
    const std::string path = folder.file("part.kldlpv4");
    PrintSettings settings;
    writePrint(path, settings);

    KLDLPV4Read reader;
    ASSERT_EQ(reader.openDlpFile(path, true), 0);
    ASSERT_EQ(reader.parseFile(), 0);
    const PrintParameters *params = reader.printParameters();
    const unsigned layers = reader.headerSettings()->m_LayerCount;
    ASSERT_EQ(layers, settings.layers);

    const float machine[6] = {params->m_BottomExposureTime, params->m_LiftSpeed / 60.0f, params->m_LightOffDelay,
                              params->m_LiftHeight,         float(params->m_BottomLayerCount), params->m_ExposureTime};
    testing::internal::CaptureStdout();
    const int estimate = calPrintTime(machine, layers);
    testing::internal::GetCapturedStdout();

    // Each layer: its exposure and light-off, a lift and a return at the file's speeds. The plate starts every
    // move at the move's own speed, so a move takes distance / speed, plus 3 ms per move of the board.
    double totalMs = 0;
    const auto defs = reader.layerDef();
    const auto extended = reader.layerDefEx();
    ASSERT_EQ(defs.size(), layers);
    ASSERT_EQ(extended.size(), layers);
    for (unsigned i = 0; i < layers; ++i) {
        const double lift = extended[i]->m_LiftHeight;
        totalMs += 1000.0 * (defs[i]->m_ExposureTime + defs[i]->m_LightOffDelay);
        totalMs += 3 + 1000.0 * lift / (extended[i]->m_LiftSpeed / 60.0);
        totalMs += 3 + 1000.0 * lift / (extended[i]->m_RetractSpeed / 60.0);
    }
    // 4 x (2.5 + 1.5) + 56 x (1.8 + 1.5) + 60 x 2 x 1.503 = 381.16 s
    ASSERT_NEAR(totalMs, 381160, 1);
    // Whole seconds, and per layer up to a millisecond of timer rounding in each move and one in the sum.
    EXPECT_NEAR(estimate, totalMs / 1000, 1.0 + 3.0 * layers / 1000.0);
}

}  // namespace
