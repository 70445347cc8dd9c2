/*
 * Wraps one calibration thread object per instance, while the state, the result and the mask
 * removal are static and shared by all instances. The destructor has to cope with a thread that
 * may end at any moment.
 */
#include "klcontroller_maskcal.h"

#include "maskcal/mengcalibrate.h"
#include "config/threadcheck.h"

MaskCalibrationRun::MaskCalibrationRun() : m_cal(new MengCalibrate()) {}

MaskCalibrationRun::~MaskCalibrationRun() {
    MengCalibrate *cal = m_cal;
    // Connected before the running test, so a thread that ends right after the test still gets its
    // object deleted.
    QObject::connect(cal, &QThread::finished, cal, &QObject::deleteLater);
    if (cal->isRunning()) {
        cal->cmdStopMengCal();
    } else {
        // isRunning() can already be false while the thread is winding down; wait() covers that
        // rest and returns at once for a thread never started.
        cal->wait();
        delete cal;  // a deletion the finished signal may have queued goes with it
    }
}

void MaskCalibrationRun::start(bool calibrate) {
    THREAD_GUI();
    m_cal->startMengCal(calibrate);
}

void MaskCalibrationRun::stop() {
    THREAD_GUI();
    m_cal->cmdStopMengCal();
}

bool MaskCalibrationRun::haveMaskFile() {
    THREAD_GUI();
    return m_cal->haveMengCalFile();
}

int MaskCalibrationRun::state() {
    THREAD_GUI();
    return MengCalibrate::getMengCalState();
}

void MaskCalibrationRun::setState(int state) {
    THREAD_GUI();
    MengCalibrate::setMengCalState(state);
}

MengCalibrateUiData MaskCalibrationRun::result() {
    THREAD_GUI();
    return MengCalibrate::getMengCalDate();
}

void MaskCalibrationRun::removeMask() {
    THREAD_GUI();
    MengCalibrate::set_meng_whiter_data(true);
}

uint64_t MaskCalibrationRun::screenWaitLooks() const {
    // Any thread.
    return m_cal->screenWaitLooks();
}
