// What a print job tells the rest of the program, without knowing who listens: the progress of a run
// (time-lapse and screens follow it) and the reports meant for the cloud. The layers above subscribe.
//
// Thread rules: the job emits on the thread that does the work (the print loop's pool thread, the job's
// thread for state changes, a companion's thread for its records); a listener does only quick work there
// (setting a flag, queueing) and hands anything longer to a thread of its own.
#pragma once

#include <QJsonObject>
#include <QString>

#include <functional>

// How a run of the print loop ended.
enum class PrintRunEnd {
    Finished,     // every layer printed
    Failed,       // a step failed or ran out of time
    Interrupted,  // a stop, a pause before the first layer, or the job going away
};

class PrintRunListener {
public:
    virtual ~PrintRunListener() = default;
    // A run starts with this many layers.
    virtual void runStarted(int /*layers*/) {}
    // The platform is at its home: the layers follow once it is down.
    virtual void platformHomed() {}
    // The image of a layer is on the panel; `shown` counts the layers shown in this run.
    virtual void layerShown(int /*shown*/) {}
    // The motion board reported the layer's light-off delay over.
    virtual void exposureOver() {}
    // The layer's move is over (or the pause after it): a frame of that layer can no longer be taken.
    virtual void layerMoveOver() {}
    // True after the last layer while the platform rises to its home; false once a stop brought it home.
    virtual void finalRise(bool /*rising*/) {}
    // The run ended; `homed` when the platform had reached its home in this run before the end.
    virtual void runEnded(PrintRunEnd /*how*/, bool /*homed*/) {}
};

// Where the reports for the cloud go: sent at once, queued (change-filtered) for the next send, or posted as
// print records to the cloud API (a path under the region's base URL and the JSON body).
class PrintReportSink {
public:
    virtual ~PrintReportSink() = default;
    virtual void sendAttributes(const QJsonObject &attributes) = 0;
    virtual void sendTelemetry(const QJsonObject &telemetry) = 0;
    virtual void queueAttribute(const QString &key, int value) = 0;
    virtual void queueTelemetry(const QString &key, int value) = 0;
    virtual void queueTelemetry(const QString &key, float value) = 0;
    virtual void queueTelemetry(const QString &key, double value) = 0;
    // Blocks the calling thread until the post is answered or given up.
    virtual void postRecord(const QString &url, const QString &body) = 0;
};

namespace printevents {
// Listeners live as long as the process; subscribing twice has no further effect.
void subscribe(PrintRunListener *listener);
// Calls `event` on every listener, in the order they subscribed.
void notify(const std::function<void(PrintRunListener &)> &event);

// The one sink; until one is installed the reports are dropped.
void installReportSink(PrintReportSink *sink);
PrintReportSink &reports();
}  // namespace printevents
