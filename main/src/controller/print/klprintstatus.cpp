/*
 * Holds one shared snapshot of what the print screens show, behind a single mutex. Setters store a
 * value and many also raise its changed flag, so a reader can tell a fresh value from one already
 * handled. A reader either copies the whole snapshot or works on it in place through a callback,
 * where it can read and clear flags in one step.
 */
#include "print/klprintstatus.h"

#include <QDebug>
#include "config/logcategories.h"

// The static local is built on the first call, and the language makes that safe when several
// threads race to it.
KLPrintStatus *KLPrintStatus::getInstance() {
    static KLPrintStatus instance;
    return &instance;
}

PrintUiStateData KLPrintStatus::getPrintUiStateData() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_data;
}

// The callback runs with the mutex held, so no setter can slip in between reading a flag and
// clearing it. It must be short and must not call back into this object: the mutex is not
// recursive and the thread would deadlock.
void KLPrintStatus::consumePrintUiStateData(const std::function<void(PrintUiStateData &)> &consume) {
    std::lock_guard<std::mutex> lock(m_lock);
    consume(m_data);
}

void KLPrintStatus::initPrintUiStateData() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_data.errorChanged = false;
    m_data.layerChanged = false;
    m_data.remainingTimeChanged = false;
    m_data.statusChanged = false;
    m_data.parseResultShown = false;
    m_data.errorMessage = QString();
    m_data.currentLayer = 0;
    m_data.printStatus = 0;
    m_data.remainingTime = 0;
    m_data.usedVolume = 0;
    // A success of the previous job not yet taken would be taken for the new file while it is still being
    // checked (and its start would run the print before the check ends).
    m_data.parseSucceeded = false;
}

void KLPrintStatus::setErrorMessage(const QString &text) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_data.errorMessage = text;
    m_data.errorChanged = true;
}

// The cast drops the fraction, so 12.9 is stored as 12.
void KLPrintStatus::setCurrentLayer(float layer) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_data.currentLayer = static_cast<int>(layer);
    m_data.layerChanged = true;
}

void KLPrintStatus::setTotalVolume(float volume) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_data.totalVolume = volume;
    m_data.totalVolumeChanged = true;
}

void KLPrintStatus::setUsedVolume(float volume) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_data.usedVolume = volume;
    m_data.usedVolumeChanged = true;
}

void KLPrintStatus::setRemainingTime(double seconds) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_data.remainingTime = seconds;
    m_data.remainingTimeChanged = true;
}

void KLPrintStatus::setPrintStatus(int status) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_data.printStatus = status;
    m_data.statusChanged = true;
}

void KLPrintStatus::setLiquidStatus(bool pending, const char *sender) {
    qCDebug(lcPrint) << "liquid status from" << sender << ":" << pending;
    std::lock_guard<std::mutex> lock(m_lock);
    m_data.liquidStatus = pending;
}

void KLPrintStatus::setTempCheckStatus(bool pending) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_data.tempCheckStatus = pending;
}

void KLPrintStatus::setFeedBackTimeout(bool pending) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_data.feedBackTimeout = pending;
}

// A false leaves an earlier success standing; it does not clear it.
void KLPrintStatus::setParseSucceeded(bool success) {
    if (!success) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_data.parseSucceeded = true;
}
