#include "config/printrecord.h"

#include <mutex>

namespace printrecord {

namespace {
// The reader is called under the lock, so a detach waits for a read under way.
std::mutex g_lock;
const Attachment *g_attached = nullptr;    // guarded by g_lock
std::function<PrintParamater()> g_reader;  // guarded by g_lock
bool g_running = false;                    // guarded by g_lock
}  // namespace

PrintParamater inForce() {
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (g_attached != nullptr && g_running) {
            return g_reader();
        }
    }
    return readPrintParamater();
}

void setRunning(bool running) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_running = running;
}

Attachment::Attachment(std::function<PrintParamater()> reader) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_attached = this;
    g_reader = std::move(reader);
    g_running = false;  // the new job has not started a run yet
}

Attachment::~Attachment() {
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_attached == this) {
        g_attached = nullptr;
        g_reader = nullptr;
        g_running = false;
    }
}

}  // namespace printrecord
