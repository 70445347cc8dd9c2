// The nine user print parameters that the print-settings screens edit, each with the range offered for it.
#pragma once

#include <cstdint>

// One parameter: its value and its lower and upper limit. The facade reads and writes only the value (the
// screens fill the limits themselves), so an entry reads as its value and takes a value by assignment.
template <typename Value, typename Limit>
struct PrintParaEntry {
    Value value;
    Limit minValue;
    Limit maxValue;

    operator Value() const { return value; }
    PrintParaEntry &operator=(Value v) {
        value = v;
        return *this;
    }
};

struct PrintParaData {
    PrintParaEntry<int32_t, int32_t> InitExposure{30, 10, 70};       // seconds
    PrintParaEntry<int32_t, int32_t> DelayLight{4, 1, 10};           // seconds
    PrintParaEntry<float, int32_t> PrintExposure{2.0f, 10, 100};     // seconds; the limits in tenths
    PrintParaEntry<int32_t, int32_t> PrintHeight{6, 5, 5};           // lift height
    PrintParaEntry<int32_t, int32_t> EleSpeed{1, 1, 10};             // lift speed
    PrintParaEntry<int32_t, int32_t> BottomExposureNum{2, 1, 1};     // layers
    PrintParaEntry<double, double> CushionSpeed{0.0, 0.0, 0.0};
    PrintParaEntry<double, double> CushionDelayLight{0.0, 0.0, 0.0};
    PrintParaEntry<double, double> CushionThickness{0.0, 0.0, 0.0};
};
