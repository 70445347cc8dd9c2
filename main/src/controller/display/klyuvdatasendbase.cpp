/*
 * Switches the UV light around an output's own image steps: default current first, then the clear
 * image, and the light only once sendData reports success.
 */
#include "display/klyuvdatasendbase.h"

#include <QDebug>

#include "motion/motionboard.h"
#include "config/logcategories.h"

void KLYuvDataSendBase::openLight(bool isClear) {
    exposurelight::sendDefaultCurrentOnce(m_sender, m_name);
    qCDebug(lcDisplay) << "isClear : " << isClear;
    if (!isClear) {
        return;
    }
    if (!sendData(nullptr, 0, true)) {
        qCWarning(lcDisplay) << m_name << "no clear image shown, light stays off";
        return;
    }
    // Only Refused ends the call here; with any other reply the output is enabled and counts as
    // lit.
    if (MotionBoard::light(true) == MotionBoard::Reply::Refused) {
        qCWarning(lcDisplay) << m_name << "the motion board refused the UV light";
        return;
    }
    setOutPortEable(1);
    m_lit = true;
}

void KLYuvDataSendBase::closeLight() {
    // Counts as unlit whatever the board replies.
    m_lit = false;
    MotionBoard::light(false);
    setOutPortEable(0);
}

void KLYuvDataSendBase::setlightIntensity(int current) { MotionBoard::setLedCurrent(current); }
