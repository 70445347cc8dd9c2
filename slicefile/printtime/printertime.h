// Print-time estimates per machine model: levelling travel, layers, light-off delays and lift return trips,
// from a few print settings, the machine name and (for two estimates) the per-layer image areas. Each
// estimate writes a short trace to standard output. Estimates that cannot be formed (a motor speed that is not
// above 0, an area list shorter than the layer count) return -1 with an "error:" line.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kldlp {

class CPrinterTime {
public:
    CPrinterTime();

    // Accepts the name with or without a "VX-" prefix in any case; dashes are dropped.
    void setMachineName(std::string name);
    void setLayerCount(int count) { m_layerCount = count; }
    void setLayerHeight(float height) { m_layerHeight = height; }
    void setResolution(float x, float y) {
        m_resolutionX = x;
        m_resolutionY = y;
    }
    void setRotalAreaButFirst(float area) { m_rotalAreaButFirst = area; }
    void setPixel(float x, float y) {
        m_pixelX = x;
        m_pixelY = y;
    }
    void setMaxAreaLineArea(std::vector<double> areas) { m_maxAreaLineArea = std::move(areas); }

    void initParameterValue();
    float getLevelHeight();
    // One layer in ms for a whole-second exposure, with or without the light-off delay.
    double getLayerTime(unsigned exposureSeconds, bool withDelay);
    // Smoothed display area: a rise takes effect at once, a fall is averaged over the last ten calls. The
    // table is shared by every object of the process.
    unsigned getDelayMaxArea(unsigned area, unsigned index);
    double getImageArea(double layers);

    float callPrinterTime();
    float calD528PrintTime();
    void calculateD528DefaultParameters(double &delay, double &area);
    float calT701PrintTime();
    float calculateT701ReturnTripTime();
    double calQX61LPrintTime();
    float calculateQX61LReturnTripTime();

    float m_motorSpeed = 3.0f;
    float m_firstLayerExposure = 30.0f;
    float m_exposure = 3.0f;
    float m_lightOffDelay = 4.0f;
    float m_liftHeight = 8.0f;
    int m_firstLayerNum = 1;
    float m_layerOverhead = 1.0f;
    float m_levelHeight = 236.0f;
    bool m_plainSpeed = false;
    std::string m_machineName;
    int m_layerCount = 1;
    float m_layerHeight = 0.05f;
    float m_resolutionX = 0;
    float m_resolutionY = 0;
    float m_rotalAreaButFirst = 0;
    float m_pixelX = 0.05f;
    float m_pixelY = 0.05f;
    std::vector<double> m_maxAreaLineArea;
    std::map<std::string, int> m_levelHeightMap;
    std::map<std::string, int> m_plainSpeedMap;
    std::map<std::string, int> m_motorSpeedMap;
    std::vector<double> m_areaWindow;

private:
    // The speed every move is timed at, mm/s; 0 with an "error:" line when it cannot time a move.
    double moveSpeed() const;
    // One layer's return trip from a table of coefficients by whole motor speed; -1 when it cannot be formed.
    float returnTripTime(const std::map<int, float> &coefficients) const;
    double fourPartTotal(float returnTrip, bool singlePrecision);
};

}  // namespace kldlp
