// The services of display/ that the facade drives for the screens: the exposure panel lit whole for the vat
// clean (the clear panel) and the UV light of the light test with its light-to-current table. Each owns its
// object and the lock over it; the program has one of each (instance()). Any thread may call.
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <mutex>

#include "config/lockedservice.h"
#include "display/cleanrunstatus.h"
#include "display/kllightintensity.h"
#include "display/klyuvdatasendbase.h"

class ClearPanel {
public:
    static ClearPanel &instance();

    // Lights the whole panel through the machine's output (imageType "fb" or "qspi", any case): NotLit for
    // another type or a panel that could not be lit. claim is asked first, under the lock (MachineBusy when it
    // says no); release runs when the panel then stays dark. The output exists only while the panel is lit.
    PanelLightStart light(const QString &imageType, const std::function<bool()> &claim,
                          const std::function<void()> &release);
    // Darkens and removes a lit panel's output; nothing when none is lit.
    void darken();

private:
    ClearPanel() = default;

    std::mutex m_lock;
    std::unique_ptr<KLYuvDataSendBase> m_output;
};

// The light test's light and its table, made on a QSPI machine only.
class LightTestLight : public LockedService<KLLightIntensityBase> {
public:
    static LightTestLight &instance();
    void init(bool qspiMachine);

private:
    LightTestLight() = default;
};
