#include "klcontroller_maskcal.h"

#include "maskcal/mengcalibrate.h"

MaskCalibrationRun::MaskCalibrationRun() : m_cal(new MengCalibrate()) {}

MaskCalibrationRun::~MaskCalibrationRun() {
    MengCalibrate *cal = m_cal;
    QObject::connect(cal, &QThread::finished, cal, &QObject::deleteLater);
    if (cal->isRunning()) {
        cal->cmdStopMengCal();
    } else {
        cal->wait();
        delete cal;  // a deletion the finished signal may have queued goes with it
    }
}

void MaskCalibrationRun::start(bool calibrate) { m_cal->startMengCal(calibrate); }

void MaskCalibrationRun::stop() { m_cal->cmdStopMengCal(); }

bool MaskCalibrationRun::haveMaskFile() { return m_cal->haveMengCalFile(); }

int MaskCalibrationRun::state() { return MengCalibrate::getMengCalState(); }

void MaskCalibrationRun::setState(int state) { MengCalibrate::setMengCalState(state); }

MengCalibrateUiData MaskCalibrationRun::result() { return MengCalibrate::getMengCalDate(); }

void MaskCalibrationRun::removeMask() { MengCalibrate::set_meng_whiter_data(true); }
