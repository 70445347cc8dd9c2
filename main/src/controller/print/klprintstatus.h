// What the print screens poll: the job's signals store their values here and raise change flags that the
// screen consumes and clears.
#pragma once

#include <QString>

#include <functional>
#include <mutex>

struct PrintUiStateData {
    bool errorChanged = false;
    bool layerChanged = false;
    bool usedVolumeChanged = false;
    bool totalVolumeChanged = false;
    bool remainingTimeChanged = false;
    bool statusChanged = false;
    bool parseSucceeded = false;
    bool liquidStatus = false;
    bool feedBackTimeout = false;
    bool tempCheckStatus = false;
    bool parseResultShown = false;
    QString errorMessage;
    int currentLayer = 0;
    int printStatus = 0;
    double remainingTime = 0.0;
    float totalVolume = 0.0f;
    float usedVolume = 0.0f;
};

// Stands for the one process-wide record. The record is written by the threads that emit the job's signals
// and read by the screen timer, so it is only reached through these calls, which hold its lock; every value
// is stored before its flag is raised.
class KLPrintStatus {
public:
    static KLPrintStatus *getInstance();

    // A consistent copy of the record.
    PrintUiStateData getPrintUiStateData() const;
    // Runs consume on the record under the lock: the screen reads raised flags and lowers them here.
    void consumePrintUiStateData(const std::function<void(PrintUiStateData &)> &consume);
    // For a newly selected file: lowers the flags of what every job reports again (error, layer, time,
    // status) and zeroes those values and the used volume; the total volume and the pending warnings stay
    // until the new job reports, and a parse success not yet taken is dropped.
    void initPrintUiStateData();

    // Stores of the job's signals.
    void setErrorMessage(const QString &text);
    void setCurrentLayer(float layer);
    void setTotalVolume(float volume);
    void setUsedVolume(float volume);
    void setRemainingTime(double seconds);
    void setPrintStatus(int status);
    void setLiquidStatus(bool pending, const char *sender);
    void setTempCheckStatus(bool pending);
    void setFeedBackTimeout(bool pending);
    // Only a success is stored; a failure leaves the record as it is.
    void setParseSucceeded(bool success);

private:
    KLPrintStatus() = default;
    KLPrintStatus(const KLPrintStatus &) = delete;
    KLPrintStatus &operator=(const KLPrintStatus &) = delete;

    mutable std::mutex m_lock;
    PrintUiStateData m_data;
};
