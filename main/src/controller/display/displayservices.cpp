/*
 * Owns the output object that lights the whole panel, and the single instance of the light test's
 * light. light checks the image type, claims the machine, creates the output on demand and
 * switches it on; darken reverses this and destroys the output. One mutex covers both, so a darken
 * cannot run in the middle of a light.
 */
#include "display/displayservices.h"

#include <QDebug>

#include "display/klrgbdatasendfb.h"
#include "display/klyuvdatasendqspi.h"
#include "config/logcategories.h"

// ---- the clear panel ----

ClearPanel &ClearPanel::instance() {
    static ClearPanel *panel = new ClearPanel();
    return *panel;
}

PanelLightStart ClearPanel::light(const QString &imageType, const std::function<bool()> &claim,
                                  const std::function<void()> &release) {
    const QString type = imageType.toLower();
    // Refused before claim is called, so this path has nothing to release.
    if (type != "fb" && type != "qspi") {
        qCWarning(lcDisplay) << "no clear-screen output for this machine:" << imageType;
        return PanelLightStart::NotLit;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    if (!claim()) {
        return PanelLightStart::MachineBusy;
    }
    // A second light without a darken between them reuses the existing output, though claim is
    // asked again.
    if (m_output == nullptr) {
        if (type == "fb") {
            qCDebug(lcDisplay) << "new KLRGBDataSendFb";
            m_output = std::make_unique<KLRGBDataSendFb>();
        } else {
            qCDebug(lcDisplay) << "new KLYuvDataSendQspi";
            m_output = std::make_unique<KLYuvDataSendQspi>();
        }
    }
    m_output->setScreenSleepMode(0);
    m_output->openLight(true);
    if (!m_output->isLit()) {
        // Nothing is exposed, so the machine is not in the clear test either.
        qCWarning(lcDisplay) << "the clear panel could not be lit";
        // Undoes the wake-up and drops the output before release gives the claim back.
        m_output->setScreenSleepMode(1);
        m_output.reset();
        release();
        return PanelLightStart::NotLit;
    }
    return PanelLightStart::Lit;
}

void ClearPanel::darken() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_output != nullptr) {
        m_output->closeLight();
        m_output->setScreenSleepMode(1);
        m_output.reset();
    }
}

// ---- the light test's light ----

LightTestLight &LightTestLight::instance() {
    static LightTestLight *light = new LightTestLight();
    return *light;
}

void LightTestLight::init(bool qspiMachine) {
    LockedService::init(qspiMachine, [] { return std::make_unique<KLLightIntensityQspi>(); });
}
