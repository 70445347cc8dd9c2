// The print job of kldlpv4 slice files: the file check against the machine, the two preview pictures, the
// layer images (decode, light-uniformity mask, packing for the frame buffer), the motion-board steps of a
// layer, and the print-time, volume and adaptive lift/speed/delay computations.
#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "display/exposureimage.h"
#include "motion/motionboard.h"
#include "motion/zaxis.h"
#include "print/klprintfilebase.h"
#include "kldlpv4/kldlpv4read.h"

class KLPrintFileKldlpv4 : public KLPrintFileBase {
    Q_OBJECT
public:
    KLPrintFileKldlpv4(const QString &path, const PrintParamater &params, bool paramType, QObject *parent = nullptr);
    ~KLPrintFileKldlpv4() override;

    // Default-mode delay increment (seconds) for an average centroid distance.
    static double defaultDelayIncrement(double average);
    // The first layers cure onto the bare build plate and must hold to it. Before each of them the board waits
    // longer with the light off, so the resin that the lift drew aside flows back and settles under the plate
    // before the exposure: 11 s before the first layer, a second less each layer, none from the twelfth on. Added
    // to the light-off delay in both motion modes, and counted by the print-time estimate the same way.
    static constexpr int kSettleLayers = 11;
    static double firstLayersSettleSeconds(int layer);

    // The adaptive values of one layer: outputs height, speed, exposure, delay; distance is the input.
    void calculateAdaptiveParameters(double &height, double &speed, double &exposure, double &delay,
                                     double &distance);
    // Adds the default-mode increment to delay, moving the print's default window by distance.
    void calculateDefaultParameters(double &delay, double &distance);
    // The time of one layer with that exposure (seconds), in milliseconds.
    double getLayerTime(double exposure);
    // Rebuilds the print's three windows for layer cur.
    void initBufferSize(int cur);
    // The exposure image of a decoded gray layer (the plain conversion; the print builds its images from
    // the layer code in one pass, to the same bytes). Returns the image's byte count.
    int gray2RGBA32(unsigned char *destination, std::vector<unsigned char> &gray);
    // The image of the last layer prepared for the print, and its byte count.
    const unsigned char *exposureImage() const {
        return reinterpret_cast<const unsigned char *>(m_image.get());
    }
    int exposureImageSize() const { return m_imageSize; }
    uint32_t getCurrentPrintImageArea(int layer);
    double getPrintImageAreaByLayer(uint32_t layers);

    // For tests: the windows as the print loop holds them.
    std::vector<double> windowA() const { return {m_distanceQueue.begin(), m_distanceQueue.end()}; }
    std::vector<double> windowB() const { return {m_speedDistanceQueue.begin(), m_speedDistanceQueue.end()}; }
    std::vector<double> windowC() const { return {m_defaultDistanceQueue.begin(), m_defaultDistanceQueue.end()}; }
    void setWindows(const std::vector<double> &a, const std::vector<double> &b, const std::vector<double> &c);

    // Steps, public for the facade and for tests.
    bool parsePrintFileBySuffix(QString &errorMessage) override;
    bool moveToZero(uint16_t distance, uint16_t speed) override;
    bool moveToDown(uint16_t distance, uint16_t speed) override;
    void parseOnePrintImage() override;
    bool sendPrintImage() override;
    void setScreenSleepMode(int mode) override;
    bool motorRaiseOrDown(bool up) override;
    bool motorMove(bool bottom, float distance) override;
    bool waitMotorArrivalPosition() override;
    bool noticeDspImgFinish() override;
    bool waitHandlePrintStatus() override;
    double getCurLayoutPrintTime(int layer) override;
    bool stopMotor() override;
    void updateUsedVolume() override;
    double getPrintTotalTime(int layers) override;
    void initAdaptiveParameters() override;

protected:
    void beginPrintRun() override;

private:
    // Sends a motor command and waits for the platform; name is for the log.
    bool motorCommand(MotionBoard::Motor what, const char *name);
    // Sends one Z move once the board is idle and waits for it to arrive.
    bool zMoveAndCheck(const PrintParamater &p, uint16_t distance, uint16_t speed, bool up);
    // The position waits of the two steps: between steps (waitMotorArrivalPosition) or after a move command
    // (zMoveAndCheck), bounded by the expected move time and the margin.
    enum class PositionWait { BetweenSteps, AfterMove };
    zaxis::PositionWait positionWait(PositionWait how);
    // True when the platform arrived; a wait the board let run out, or a move it refused, fails the step. Between
    // steps the end of the layer's move is told (but for a wait the job's end cut short).
    bool endOfMove(zaxis::Arrival arrival, PositionWait how, const MotionBoard::ZMove &move = {});
    // The file's layer table into the record's per-layer values (read once per open).
    void rebuildLayerValues();
    // The layer height of the print's record, in millimetres.
    static double layerThickness(const PrintParamater &p);
    // The lift speed the moves take: EleSpeed, half as fast again on the built-in motor.
    static double motorSpeed(const PrintParamater &p);
    // The windows' length: AdaptiveBufferSize, at least 1.
    static int windowSize(const PrintParamater &p);
    static void push(std::deque<double> &window, double value, int size);
    // The sum over size (not over the entries).
    static double average(const std::deque<double> &window, int size);

    // Sizes the exposure image for the file's panel; its pages are first touched by the first layer.
    void allocateImage(unsigned width, unsigned height);
    // The default-mode window of size that ends at layer, from the layer values as given (estimates use it and
    // never move the print's own windows).
    static double defaultWindowAverageAt(const std::vector<uint32_t> &values, int layer, double initialDistance,
                                         int size);

    KLDLPV4::KLDLPV4Read m_dlpRead;
    // The exposure image, one for the job: the print loop copies it to the frame buffer before the next
    // layer is built into it.
    std::unique_ptr<uint32_t[]> m_image;
    size_t m_imageCapacity = 0;
    int m_imageSize = 0;
    ExposureImageBuilder m_imageBuilder;
    std::vector<unsigned char> m_layerCode;
    // Only the plain conversion (gray2RGBA32) uses it; sized on its first use.
    std::vector<unsigned char> m_grayBuffer;
    // Expected duration of the move the next position wait waits for, in milliseconds.
    std::atomic<int64_t> m_expectedMoveMs{0};

    // Windows of the print loop: A adaptive, B adaptive speed after the cushion, C default-mode delay.
    std::deque<double> m_distanceQueue;
    std::deque<double> m_speedDistanceQueue;
    std::deque<double> m_defaultDistanceQueue;
};
