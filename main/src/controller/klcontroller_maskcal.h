// The facade's door to the mask calibration of the calibration screen. The run lives on a thread of its own;
// its state and last result are process-wide (config/mengcalpara.h holds the result record).
#pragma once

#include <cstdint>

#include "config/mengcalpara.h"

class MengCalibrate;

class MaskCalibrationRun {
public:
    MaskCalibrationRun();
    // A run still going is asked to stop and its object goes once the thread has ended.
    ~MaskCalibrationRun();
    MaskCalibrationRun(const MaskCalibrationRun &) = delete;
    MaskCalibrationRun &operator=(const MaskCalibrationRun &) = delete;

    // Starts a calibration (true) or a check of the mask in use (false).
    void start(bool calibrate);
    void stop();
    // True when a calibrated mask file exists.
    bool haveMaskFile();

    // The run's state (2: a result is ready; the screen sets 3 once it showed it) and its result.
    static int state();
    static void setState(int state);
    static MengCalibrateUiData result();
    // Removes the mask files: the panel is lit evenly again.
    static void removeMask();
    // How often the run has looked at the state while it waits for the screen to show its result (tests wait
    // on it).
    uint64_t screenWaitLooks() const;

private:
    MengCalibrate *m_cal;
};
