/*
 * Estimates how long a print takes from the machine's speed and level height, the exposure
 * settings and the layer areas. setMachineName loads the machine values that the estimates then
 * read from the members. callPrinterTime and calD528PrintTime add up milliseconds from
 * getLayerTime plus an area-dependent part and convert to seconds at the end; calT701PrintTime and
 * calQX61LPrintTime multiply seconds per layer in fourPartTotal. Both area calculations carry
 * state from one layer to the next, so layers must be fed in order. An estimate returns -1 when
 * the motor speed cannot be used.
 */
#include "printtime/printertime.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <numeric>

namespace kldlp {

namespace {

// Used for a machine name that is not in the table.
constexpr float DefaultLevelHeight = 236.0f;
constexpr float DefaultMotorSpeed = 3.0f;
constexpr size_t AreaWindowSize = 50;
// Filling the window with 65 starts the average at the upper edge of the highest band in
// calculateD528DefaultParameters.
constexpr double AreaWindowStart = 65.0;

// A plainSpeed above 0 means motorSpeed is used as it stands; with 0, moveSpeed multiplies it by
// 1.5.
struct MachineEntry {
    const char *name;
    int levelHeight;
    int plainSpeed;
    int motorSpeed;
};

// Names must be in the form setMachineName produces, upper case without prefix or hyphens, or the
// lookup will not find them.
const MachineEntry Machines[] = {
    {"QX47", 236, 1, 5},    {"QX31", 170, 0, 1},   {"QX47D", 136, 1, 5},  {"QX47L", 236, 0, 3},
    {"QX77", 320, 1, 3},    {"QX74", 320, 1, 3},   {"QX77A", 325, 1, 3},  {"QX72", 136, 1, 3},
    {"QX72C", 320, 1, 3},   {"QV58", 286, 1, 3},   {"QX41", 175, 0, 1},   {"QX31RS", 170, 0, 1},
    {"QX47RA", 236, 0, 5},  {"QX33", 170, 0, 1},   {"QX44", 245, 0, 1},   {"QX46", 176, 0, 1},
    {"QX46D", 176, 0, 1},   {"QX53", 236, 0, 5},   {"QV77PRO", 320, 1, 3}, {"QZ86U", 100, 1, 1},
    {"QZ43A", 136, 1, 5},   {"QZ31", 135, 1, 5},   {"QZ52", 132, 1, 5},   {"W82", 132, 1, 5},
    {"W69", 320, 1, 3},     {"QX47DA", 136, 0, 3}, {"QX47DP", 136, 1, 5}, {"QX72L", 325, 1, 3},
};

// Keyed by the motor speed cut to a whole number; returnTripTime divides twice the lift height by
// the value and takes the square root.
const std::map<int, float> T701ReturnTrip = {{2, 0.109f}, {3, 0.168f}, {4, 0.223f}, {5, 0.288f}};
const std::map<int, float> QX61LReturnTrip = {{1, 0.07f}, {2, 0.12f}, {3, 0.148f}};

// The smoothing table of getDelayMaxArea: one per process, shared by every object.
struct AreaSmoothing {
    // These values matter until a call with index 0 overwrites all the slots.
    AreaSmoothing() {
        std::fill(slots, slots + 10, 20000u);
        slots[10] = 24000u;
    }
    std::mutex lock;
    // Slots 0 to 9 are a ring of recent areas; slot 10 holds the last average returned.
    uint32_t slots[11];
};

AreaSmoothing &areaSmoothing() {
    // Built on first use, which the language makes safe between threads; the mutex guards the
    // later changes.
    static AreaSmoothing table;
    return table;
}

// Whole units of a non-negative value; values outside 32 bits saturate instead of an undefined conversion.
unsigned wholeUnsigned(double value) {
    // Written as a negated test so that NaN also ends up as 0.
    if (!(value > 0)) {
        return 0;
    }
    return value >= 4294967295.0 ? 4294967295u : static_cast<unsigned>(value);
}

}  // namespace

CPrinterTime::CPrinterTime() { initParameterValue(); }

// The three maps are filled from the same rows, so a name found in one is found in the others.
void CPrinterTime::initParameterValue() {
    for (const MachineEntry &m : Machines) {
        m_levelHeightMap.insert({m.name, m.levelHeight});
        m_plainSpeedMap.insert({m.name, m.plainSpeed});
        m_motorSpeedMap.insert({m.name, m.motorSpeed});
    }
}

void CPrinterTime::setMachineName(std::string name) {
    // Upper-case first so that the prefix is found whatever its case.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // Everything up to and including the prefix is dropped. Hyphens go afterwards, because the
    // prefix contains one: "vx-QX-47d" becomes "QX47D".
    const size_t prefix = name.find("VX-");
    if (prefix != std::string::npos) {
        name = name.substr(prefix + 3);
    }
    name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
    m_machineName = name;

    // getLevelHeight looks up m_machineName, so the name has to be stored first.
    m_levelHeight = getLevelHeight();
    const auto plain = m_plainSpeedMap.find(m_machineName);
    // An unknown name counts as not plain, so its default speed of 3 works out as 4.5 in
    // moveSpeed.
    m_plainSpeed = plain != m_plainSpeedMap.end() && plain->second > 0;
    const auto speed = m_motorSpeedMap.find(m_machineName);
    m_motorSpeed = speed != m_motorSpeedMap.end() ? static_cast<float>(speed->second) : DefaultMotorSpeed;
}

float CPrinterTime::getLevelHeight() {
    const auto it = m_levelHeightMap.find(m_machineName);
    return it != m_levelHeightMap.end() ? static_cast<float>(it->second) : DefaultLevelHeight;
}

// QX47 moves at 5, QX31 at 1 * 1.5 = 1.5. The result 0 signals an unusable speed and must be
// tested before dividing; the negated comparison catches NaN too.
double CPrinterTime::moveSpeed() const {
    const double s = static_cast<double>(m_motorSpeed) * (m_plainSpeed ? 1.0 : 1.5);
    if (!(s > 0) || !std::isfinite(s)) {
        std::printf("error: motor speed %f cannot time a move\n", static_cast<double>(m_motorSpeed));
        return 0;
    }
    return s;
}

// Milliseconds for one layer: exposure, optional light-off delay, overhead, the layer step, the
// lift up and down, and a fixed 50. A 2 s exposure with no delay or overhead, layer height 0.05,
// lift 5 and speed 5 gives about 2000 + 10 + 2000 + 50 = 4060. The estimates test moveSpeed first,
// so the -1 does not enter their sums.
double CPrinterTime::getLayerTime(unsigned exposureSeconds, bool withDelay) {
    const double s = moveSpeed();
    if (s == 0) {
        return -1;
    }
    double t = exposureSeconds * 1000.0;
    if (withDelay) {
        t += static_cast<double>(m_lightOffDelay) * 1000;
    }
    t += static_cast<double>(m_layerOverhead * 1000.0f);
    t += static_cast<double>(m_layerHeight) / s * 1000;  // mm / (mm/s) is seconds
    t += (2 * static_cast<double>(m_liftHeight)) / s * 1000;
    t += 50;
    return t;
}

// Rises at once but falls slowly. An area at or above the last average fills the ring and becomes
// the result; a smaller one replaces a single slot. Areas 1000, 500, 2000 return 1000, 950, 2000.
// A sequence must begin with index 0, which discards what an earlier one left.
unsigned CPrinterTime::getDelayMaxArea(unsigned area, unsigned index) {
    AreaSmoothing &table = areaSmoothing();
    std::lock_guard<std::mutex> guard(table.lock);
    uint32_t *slots = table.slots;
    if (index == 0) {
        std::fill(slots, slots + 11, area);
    }
    slots[index % 10] = area;
    if (slots[index % 10] >= slots[10]) {
        std::fill(slots, slots + 10, area);
    }
    uint32_t sum = 0;
    for (int i = 0; i < 10; ++i) {
        sum += slots[i];
    }
    slots[10] = sum / 10;
    return slots[10];
}

// layers just switches the sum on; the number of terms comes from m_maxAreaLineArea.
double CPrinterTime::getImageArea(double layers) {
    double total = 0;
    if (layers > 0) {
        for (size_t i = 0; i < m_maxAreaLineArea.size(); ++i) {
            unsigned area = 0;
            if (i == 0) {
                // The first entry's own area is not read: the full screen area stands in for it
                // and primes the smoothing.
                area = wholeUnsigned(static_cast<double>(((m_resolutionX * m_resolutionY) * m_pixelX) * m_pixelY));
            } else {
                area = wholeUnsigned(m_maxAreaLineArea[i] / 1000);
            }
            // The division is done in unsigned integers, so the remainder is lost per layer: 3000
            // adds 2, and anything below 1200 adds 0.
            total += static_cast<double>(getDelayMaxArea(area, static_cast<unsigned>(i)) / 1200);
        }
    }
    std::cout << "GetImageArea: The picture total area is " << total << std::endl;
    return total;
}

float CPrinterTime::callPrinterTime() {
    const double s = moveSpeed();
    if (s == 0) {
        return -1;
    }
    const double levelTime = static_cast<double>(m_levelHeight) * 1000 / s;
    // Exposures are cut to whole seconds, so 2.8 counts as 2.
    const double first = getLayerTime(wholeUnsigned(m_firstLayerExposure), true);
    const double normal = getLayerTime(wholeUnsigned(m_exposure), true);
    double printTime = 0;
    // With no more layers than first layers, they are all timed as first layers. Otherwise 100
    // layers with 5 first ones give 5 * first + 95 * normal.
    if (m_firstLayerNum >= m_layerCount) {
        printTime = m_layerCount * first;
    } else {
        printTime = m_firstLayerNum * first + (static_cast<double>(m_layerCount) - m_firstLayerNum) * normal;
    }
    // The area sum is taken as seconds and scaled to milliseconds like the other two parts.
    const double showImageTime = getImageArea(m_layerCount) * 1000;
    std::cout << "level_time = " << levelTime << std::endl;
    std::cout << "print_time = " << printTime << std::endl;
    std::cout << "show_image_time = " << showImageTime << std::endl;
    const double total = (levelTime + printTime + showImageTime) / 1000;
    std::cout << "total_time = " << total << std::endl;
    return static_cast<float>(total);
}

float CPrinterTime::calD528PrintTime() {
    std::cout << "m_firstLayerExposure =" << m_firstLayerExposure << "m_exposure =" << m_exposure
              << "m_lightOffDelay =" << m_lightOffDelay << "m_liftHeight =" << m_liftHeight
              << "m_firstLayerNum =" << m_firstLayerNum << std::endl;
    const double s = moveSpeed();
    if (s == 0) {
        return -1;
    }
    // The delay loop reads one area per layer, so a short list is refused before any is used.
    if (m_layerCount > 0 && m_maxAreaLineArea.size() < static_cast<size_t>(m_layerCount)) {
        std::printf("error: %zu layer areas for %d layers\n", m_maxAreaLineArea.size(), m_layerCount);
        return -1;
    }
    // Resets the window, so the result does not depend on an earlier estimate by the same object.
    m_areaWindow.assign(AreaWindowSize, AreaWindowStart);
    double total = static_cast<double>(m_levelHeight) * 1000 / s;
    // The light-off delay is left out here because the loop below adds it layer by layer.
    const double first = getLayerTime(wholeUnsigned(m_firstLayerExposure), false);
    const double normal = getLayerTime(wholeUnsigned(m_exposure), false);
    if (static_cast<unsigned>(m_layerCount) > static_cast<unsigned>(m_firstLayerNum)) {
        total += m_firstLayerNum * first + (static_cast<double>(m_layerCount) - m_firstLayerNum) * normal;
    } else {
        total += m_layerCount * first;
    }
    std::cout << " MaxLayerGraphOutlineVec's size is " << m_maxAreaLineArea.size() << ", printedLayer is "
              << m_layerCount << std::endl;
    std::cout << "delayLight:" << 0 << ",m_sPrintParamater.InitExposure" << m_firstLayerExposure << ",motorSpeed"
              << s << ",m_sPrintParamater.PrintExposure" << m_exposure << std::endl;
    double delaySum = 0;
    for (int i = 0; i < m_layerCount; ++i) {
        double delay = m_lightOffDelay;
        calculateD528DefaultParameters(delay, m_maxAreaLineArea.at(static_cast<size_t>(i)));
        // Covers indices 0 to 10, so eleven layers get the extra 11 seconds, 121 in total for a
        // print at least that long.
        if (i <= 10) {
            delay += 11.0;
        }
        delaySum += delay;
    }
    std::cout << ", delayLight is " << delaySum << std::endl;
    // delaySum is in seconds while total is still in milliseconds, hence the scaling before the
    // common division.
    total = (total + delaySum * 1000) / 1000;
    std::cout << "totalTime : " << total << std::endl;
    return static_cast<float>(total);
}

void CPrinterTime::calculateD528DefaultParameters(double &delay, double &area) {
    if (m_areaWindow.empty()) {
        // Called on its own: start from the window an estimate starts with.
        m_areaWindow.assign(AreaWindowSize, AreaWindowStart);
    }
    // The oldest area makes room for the new one, which keeps the window at AreaWindowSize; the
    // divisor 50 below must stay equal to that constant.
    m_areaWindow.erase(m_areaWindow.begin());
    m_areaWindow.push_back(area);
    const double avg = std::accumulate(m_areaWindow.begin(), m_areaWindow.end(), 0.0) / 50;
    // The average picks the factor, and a boundary value belongs to the lower band: 50 adds 50 *
    // 0.17 = 8.5. A window of 65s that receives 15 averages 64 and adds 11.52. Averages below 10
    // or above 65 add nothing.
    if (avg > 50 && avg <= 65) {
        delay += avg * 0.18;
    } else if (avg > 40 && avg <= 50) {
        delay += avg * 0.17;
    } else if (avg > 30 && avg <= 40) {
        delay += avg * 0.16;
    } else if (avg > 20 && avg <= 30) {
        delay += avg * 0.15;
    } else if (avg >= 10 && avg <= 20) {
        delay += avg * 0.14;
    }
}

float CPrinterTime::returnTripTime(const std::map<int, float> &coefficients) const {
    // Converting a float outside the int range is undefined, so such values, infinity and NaN are
    // turned away first.
    if (!(std::fabs(m_motorSpeed) < 2147483648.0f)) {
        std::printf("error: motor speed %f cannot time a return trip\n", static_cast<double>(m_motorSpeed));
        return -1;
    }
    const int v = static_cast<int>(m_motorSpeed);
    const auto c = coefficients.find(v);
    if (c != coefficients.end()) {
        // Speed 3 cut from 3.9 still finds its coefficient. With the T701 table and a lift of 6,
        // 12 / 0.168 is about 71.4 and the result about 8.45.
        const float q = (m_liftHeight + m_liftHeight) / c->second;
        return static_cast<float>(std::sqrt(static_cast<double>(q)));
    }
    // Also catches speeds between 0 and 1, which were cut to 0 and would divide by zero below.
    if (v <= 0) {
        std::printf("error: motor speed %f cannot time a return trip\n", static_cast<double>(m_motorSpeed));
        return -1;
    }
    return m_liftHeight / static_cast<float>(v);
}

float CPrinterTime::calculateT701ReturnTripTime() { return returnTripTime(T701ReturnTrip); }

float CPrinterTime::calculateQX61LReturnTripTime() { return returnTripTime(QX61LReturnTrip); }

// Works in seconds. 100 layers with 5 first ones, exposures of 30 and 2, a delay of 1 and a return
// trip of 8 give 150 + 190 + 100 + 800 = 1240.
double CPrinterTime::fourPartTotal(float returnTrip, bool singlePrecision) {
    const long long layers = m_layerCount;
    // Every layer is either a first layer or another one: the first layers are at most all layers.
    const long long firstLayers = m_firstLayerNum >= m_layerCount ? layers : m_firstLayerNum;
    const long long otherLayers = layers - firstLayers;
    double first = 0;
    double print = 0;
    double delay = 0;
    double returnTrips = 0;
    // Both branches use the same formulas, but here each product is rounded to float before it is
    // widened, which can change the last digits.
    if (singlePrecision) {
        first = static_cast<double>(m_firstLayerExposure * static_cast<float>(firstLayers));
        print = static_cast<double>(m_exposure * static_cast<float>(otherLayers));
        delay = static_cast<double>(m_lightOffDelay * static_cast<float>(layers));
        returnTrips = static_cast<double>(returnTrip * static_cast<float>(layers));
    } else {
        first = static_cast<double>(m_firstLayerExposure) * static_cast<double>(firstLayers);
        print = static_cast<double>(m_exposure) * static_cast<double>(otherLayers);
        delay = static_cast<double>(m_lightOffDelay) * static_cast<double>(layers);
        returnTrips = static_cast<double>(returnTrip) * static_cast<double>(layers);
    }
    const double total = first + print + delay + returnTrips;
    std::cout << "1. first_layer_time =" << first << std::endl;
    std::cout << "2. print_time =" << print << std::endl;
    std::cout << "3. delay_time =" << delay << std::endl;
    std::cout << "4. returntrip_time =" << returnTrips << std::endl;
    std::cout << "5. totalTime =" << total << std::endl;
    return total;
}

float CPrinterTime::calT701PrintTime() {
    const float returnTrip = calculateT701ReturnTripTime();
    // A negative trip time is the error mark of returnTripTime and must not be multiplied into the
    // total.
    if (returnTrip < 0) {
        return -1;
    }
    return static_cast<float>(fourPartTotal(returnTrip, true));
}

double CPrinterTime::calQX61LPrintTime() {
    const float returnTrip = calculateQX61LReturnTripTime();
    if (returnTrip < 0) {
        return -1;
    }
    // Calculated and returned in double, unlike the T701 estimate, which is rounded to float.
    return fourPartTotal(returnTrip, false);
}

}  // namespace kldlp
