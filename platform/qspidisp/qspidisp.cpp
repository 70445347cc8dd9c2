/*
 * Keeps a process-wide record of what display outputs are asked to do, with no hardware behind it.
 * Creating a port fills its table of function pointers with the port functions here, and these
 * append an event to the shared record even when they refuse the call. A port must be initialised
 * before photos or enabling are accepted. The record and the requested failure are shared by all
 * ports under one mutex, while each port's own state hangs on its priv pointer.
 */
#include "qspidisp.h"

#include <cstdlib>
#include <mutex>

namespace {

std::mutex g_lock;
qspidisp::Record g_record;
qspidisp::Failure g_failure = qspidisp::Failure::None;

struct PortState {
    bool initialised = false;
    bool failInit = false;
};

// Takes g_lock itself, and the mutex is not recursive, so a caller already holding it must push
// onto the record directly.
void note(const std::string &event) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_record.events.push_back(event);
}

PortState *state(QspiDispOutport *self) { return static_cast<PortState *>(self->priv); }

int portInit(QspiDispOutport *self) {
    PortState *s = state(self);
    const std::string args = " rle=" + std::to_string(self->rleLines) + " rotation=" + std::to_string(self->rotation);
    if (s->failInit) {
        note("init" + args + " refused");
        return -1;
    }
    s->initialised = true;
    note("init" + args);
    return 0;
}

void portDeinit(QspiDispOutport *self) {
    state(self)->initialised = false;
    note("deinit");
}

int portSendPhoto(QspiDispOutport *self, const unsigned char *data, int length) {
    const std::string event = "photo " + std::to_string(length);
    if (!state(self)->initialised || data == nullptr || length <= 0) {
        note(event + " refused");
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_lock);
    g_record.events.push_back(event);
    g_record.photos.emplace_back(data, data + length);
    return 0;
}

int portSetEnable(QspiDispOutport *self, int enable) {
    const std::string event = enable != 0 ? "enable" : "disable";
    if (!state(self)->initialised) {
        note(event + " refused");
        return -1;
    }
    note(event);
    return 0;
}

}  // namespace

extern "C" QspiDispOutport *CreateQspiDispOutport(void) {
    std::lock_guard<std::mutex> lock(g_lock);
    auto *port = g_failure == qspidisp::Failure::Create
                     ? nullptr
                     : static_cast<QspiDispOutport *>(std::calloc(1, sizeof(QspiDispOutport)));
    if (port == nullptr) {
        g_record.events.push_back("create refused");
        return nullptr;
    }
    port->init = portInit;
    port->deinit = portDeinit;
    port->sendPhoto = portSendPhoto;
    port->setEnable = portSetEnable;
    // The requested failure is copied at creation, so a later setFailure or reset does not change
    // how this port's init behaves.
    port->priv = new PortState{false, g_failure == qspidisp::Failure::Init};
    g_record.events.push_back("create");
    ++g_record.livePorts;
    return port;
}

extern "C" void DestroyQspiDispOutport(QspiDispOutport *port) {
    if (port == nullptr) {
        return;
    }
    // Runs before the lock below is taken, because portDeinit locks through note. An initialised
    // port leaves "deinit", then "destroy".
    if (state(port)->initialised) {
        portDeinit(port);
    }
    delete state(port);
    std::free(port);
    std::lock_guard<std::mutex> lock(g_lock);
    g_record.events.push_back("destroy");
    --g_record.livePorts;
}

namespace qspidisp {

Record record() {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_record;
}

void reset() {
    std::lock_guard<std::mutex> lock(g_lock);
    // Ports made before the reset still decrement the count when destroyed, so zeroing it would
    // drive it negative.
    const int live = g_record.livePorts;
    g_record = Record();
    g_record.livePorts = live;
    g_failure = Failure::None;
}

void setFailure(Failure failure) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_failure = failure;
}

}  // namespace qspidisp
