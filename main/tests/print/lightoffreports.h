// The layers whose light-off report ("DELATLIGHT_OVER") the print loop took, in order: the loop logs each one on
// its own thread, during the layer, and the message handler notes the layer it was at.
#pragma once

#include <QString>
#include <QtGlobal>

#include <mutex>
#include <vector>

#include "timelapse/klvideocapture.h"

namespace lightoff {

struct Noted {
    std::mutex lock;
    std::vector<int> layers;
    QtMessageHandler previous = nullptr;
};

inline Noted &noted() {
    static Noted n;
    return n;
}

inline void note(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    Noted &n = noted();
    if (message.contains("msg DELATLIGHT_OVER")) {
        std::lock_guard<std::mutex> hold(n.lock);
        n.layers.push_back(g_KlVideoPara.nCurLayer);
    }
    if (n.previous != nullptr) {
        n.previous(type, context, message);
    }
}

// Starts noting afresh; stop() puts the previous handler back.
inline void start() {
    {
        std::lock_guard<std::mutex> hold(noted().lock);
        noted().layers.clear();
    }
    noted().previous = qInstallMessageHandler(note);
}

inline void stop() { qInstallMessageHandler(noted().previous); }

inline std::vector<int> layers() {
    std::lock_guard<std::mutex> hold(noted().lock);
    return noted().layers;
}

}  // namespace lightoff
