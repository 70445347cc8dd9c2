#include "printmodel.h"

#include <algorithm>
#include <utility>

namespace seq {

namespace {

// Print states as the system numbers them.
constexpr int kPrinting = 1;
constexpr int kComplete = 2;
constexpr int kFailed = 3;
constexpr int kEnded = 4;
constexpr int kPaused = 5;
constexpr int kPausing = 6;
constexpr int kStopAsked = 7;

int statusOf(Phase phase) {
    switch (phase) {
    case Phase::Running: return kPrinting;
    case Phase::Paused: return kPaused;
    case Phase::Pausing: return kPausing;
    case Phase::StopQuestion: return kStopAsked;
    // Rising home the print says "ended" (the screens are told "stop asked" until the platform is home).
    case Phase::Stopping:
    case Phase::Finishing: return kEnded;
    case Phase::Ended: return kEnded;
    case Phase::Failed: return kFailed;
    case Phase::Finished:
    case Phase::None: return kComplete;
    }
    return kComplete;
}

bool ended(Phase phase) { return phase == Phase::Ended || phase == Phase::Finished || phase == Phase::Failed; }
bool rising(Phase phase) { return phase == Phase::Stopping || phase == Phase::Finishing; }

bool paramAct(Act act) {
    return act == Act::ParamSave || act == Act::ParamReset || act == Act::CloudParam || act == Act::LanParam;
}

}  // namespace

// The machine file as the rig writes it, its factory copy and the print file's own parameters: each differs from
// the others in every value, so a layer shows which one it took.
Params machineParams() { return {4, 25, 6, 2}; }
Params factoryParams() { return {5, 30, 7, 3}; }
Params fileParams() { return {3, 20, 5, 2}; }

const std::vector<Limit> &machineLimits() {
    static const std::vector<Limit> limits = {
        {"MinInitExposure", "MaxInitExposure", 1, 8},        {"MinDelayLight", "MaxDelayLight", 0, 3},
        {"MinPrintExposure", "MaxPrintExposure", 10, 50},    {"MinRiseHeight", "MaxRiseHeight", 3, 10},
        {"MinMotorSpeed", "MaxMotorSpeed", 1, 10},           {"MinExposureLayersNum", "MaxExposureLayersNum", 1, 4},
    };
    return limits;
}

// The editor's save brings every whole-number value into the machine's limits; the exposure is taken as it is.
int clampTo(ParamKey key, int value) {
    const char *minKey = key == kInitExposure ? "MinInitExposure"
                         : key == kLiftHeight ? "MinRiseHeight"
                         : key == kBottomLayers ? "MinExposureLayersNum"
                                                : nullptr;
    for (const Limit &l : machineLimits()) {
        if (minKey != nullptr && QString(l.minKey) == minKey) {
            return std::max(l.min, std::min(l.max, value));
        }
    }
    return value;
}

bool withinLimits(ParamKey key, int value) {
    const char *minKey = key == kInitExposure ? "MinInitExposure"
                         : key == kPrintExposure ? "MinPrintExposure"
                         : key == kLiftHeight ? "MinRiseHeight"
                                                 : "MinExposureLayersNum";
    for (const Limit &l : machineLimits()) {
        if (QString(l.minKey) == minKey) {
            return value >= l.min && value <= l.max;
        }
    }
    return false;
}

QString Params::text() const {
    return QString("bottom exposure %1 s, exposure %2 tenths, lift %3, %4 bottom layers")
        .arg(initExposure)
        .arg(exposureTenths)
        .arg(liftHeight)
        .arg(bottomLayers);
}

int busyNumber(Owner owner) {
    switch (owner) {
    case Owner::None: return 0;
    case Owner::Print: return 1;
    case Owner::LanTransfer:
    case Owner::CloudDownload:
    case Owner::UsbImport: return 6;
    // A print's platform on its way to rest keeps the print's rise value.
    case Owner::Settling: return 2;
    // Homing from the screen and a service command's move to a height.
    case Owner::Motion:
    case Owner::ServiceCommand: return 3;
    case Owner::Upgrade: return 5;
    case Owner::ClearScreen: return 4;
    case Owner::Light: return 7;
    }
    return 0;
}

const char *ownerName(Owner owner) {
    switch (owner) {
    case Owner::None: return "nobody";
    case Owner::Print: return "the print";
    case Owner::LanTransfer: return "a LAN upload";
    case Owner::CloudDownload: return "a cloud download";
    case Owner::Upgrade: return "a firmware download";
    case Owner::ClearScreen: return "the vat clean";
    case Owner::Light: return "the light test";
    case Owner::Motion: return "a Z move";
    case Owner::ServiceCommand: return "a service command";
    case Owner::UsbImport: return "a USB import";
    case Owner::Settling: return "a platform settling";
    }
    return "?";
}

const char *phaseName(Phase phase) {
    switch (phase) {
    case Phase::None: return "no print";
    case Phase::Running: return "printing";
    case Phase::Paused: return "paused";
    case Phase::Ended: return "stopped";
    case Phase::Finished: return "finished";
    case Phase::Failed: return "failed";
    case Phase::Pausing: return "pausing";
    case Phase::StopQuestion: return "stop question";
    case Phase::Stopping: return "stopping";
    case Phase::Finishing: return "finishing";
    }
    return "?";
}

QString Event::text() const {
    static const char *names[] = {
        "advance",         "run to the end",    "screen: print",      "screen: pause/continue",
        "screen: start",   "screen: stop",      "screen: stop, cancelled", "screen: leave the print",
        "LAN: pause",      "LAN: stop",         "LAN: start",         "LAN: upload begins",
        "LAN: upload ends", "cloud: pause",     "cloud: stop",        "cloud: print",
        "cloud: firmware", "cloud: download goes on", "vat clean",     "vat clean ends",
        "light test",      "light test ends",   "USB import",         "USB stick pulled",
        "USB stick plugged", "motion board error", "motion board time-out", "cloud link down",
        "cloud link up",   "screen: stop asked", "Z screen: home",     "Z screen: homing ends",
        "screens: handed a print", "service command", "service command ends",
        "parameter editor: saved", "parameter screens: reset", "cloud: set parameter", "LAN: set parameter",
    };
    QString t = names[static_cast<int>(act)];
    switch (act) {
    case Act::Advance: t += QString(" %1 moves").arg(n); break;
    case Act::RunToEnd: t += variant == 1 ? " (held in the rise home)" : ""; break;
    case Act::ScreenPrint:
    case Act::LanStart:
    case Act::HandOver: t += " " + file; break;
    case Act::LanUploadBegin: t += " " + file + (variant == 1 ? " (no token)" : ""); break;
    case Act::ScreenPauseButton: t += variant == 1 ? " twice" : ""; break;
    case Act::LanUploadEnd: {
        static const char *how[] = {"finished", "finished damaged", "cancelled", "connection lost"};
        t += QString(" (%1)").arg(how[variant]);
        break;
    }
    case Act::CloudPrint:
    case Act::CloudFirmware: t += " " + file + (variant == 1 ? " (held)" : ""); break;
    case Act::UsbImport: t += " " + file + (n >= 0 ? QString(", pulled at step %1").arg(n) : QString()); break;
    case Act::LinkDown: t += variant == 1 ? " (publishes refused)" : " (broker gone)"; break;
    case Act::ZHomeEnd: t += variant == 1 ? " (stopped)" : " (at zero)"; break;
    case Act::ServiceCommand: t += variant == 1 ? " Z ageing" : " move to a height"; break;
    case Act::ParamSave:
    case Act::CloudParam:
    case Act::LanParam: {
        const char *name = n == kInitExposure ? "bottom exposure" : n == kPrintExposure ? "exposure"
                         : n == kLiftHeight   ? "lift height"
                                              : "bottom layers";
        t += QString(" %1 %2").arg(name).arg(value);
        break;
    }
    default: break;
    }
    if (moves >= 0) {
        t += QString(" [held after %1 moves]").arg(moves);
    }
    return t;
}

QString Observation::text() const {
    return QString("print %1, machine %2 (%3), layer %4 (%5 sent), job \"%6\", screen \"%7\", LAN %8 \"%9\", "
                   "cloud state %10 machine %11, files [%12]%13, answer %14")
        .arg(status)
        .arg(busy)
        .arg(ownerName(owner))
        .arg(layer)
        .arg(layersSent)
        .arg(jobFile, screenFile)
        .arg(lanStatus)
        .arg(lanFile)
        .arg(cloudState)
        .arg(cloudBusy)
        .arg(files.join(", "))
        .arg(strays.isEmpty() ? QString() : " strays [" + strays.join(", ") + "]")
        .arg(answer) +
           "\n  machine file: " + stored.text() +
           [this] {
               QStringList t;
               for (const LayerFrame &f : layers) {
                   t << QString("%1: lift %2, %3 ms").arg(f.layer).arg(f.lift).arg(f.exposureMs);
               }
               return t.isEmpty() ? QString() : "\n  layers sent: " + t.join("; ");
           }() +
           (freeWhileMoving ? "\n  the machine was free while the board's move was under way" : "") +
           (cloudOrder.isEmpty() ? QString() : "\n  the cloud got, in order: " + cloudOrder);
}

Model::Model(const QStringList &files, const QStringList &stick, int layerCount)
    : m_layers(layerCount), m_files(files), m_stickFiles(stick) {
    m_files.sort();
    // A link's connect tells the cloud a printer at rest.
    m_cloudStates = {m_status};
    m_cloudBusy = {0};
}

void Model::setCloudTold(int state, int busy) {
    m_cloudStates = {state};
    m_cloudBusy = {busy};
}

QStringList Model::files() const { return m_files; }

bool Model::moving() const { return m_phase == Phase::Pausing || rising(m_phase); }

int Model::busyValue() const { return m_owner == Owner::Print && rising(m_phase) ? 2 : busyNumber(m_owner); }

bool Model::printBusy() const {
    return m_status == kPrinting || m_status == kPaused || m_status == kPausing || m_status == kStopAsked;
}

// The LAN client's test of a free printer: nobody holds the machine, no print runs and no print screen shows a
// file.
bool Model::lanFree() const { return m_owner == Owner::None && !printBusy() && m_phase == Phase::None; }

void Model::startPrint(const QString &file, bool fromFile) {
    m_jobFileParams = fromFile;
    m_jobParams = fromFile ? fileParams() : m_machine;
    tell(kPrinting);
    m_phase = Phase::Running;
    m_status = kPrinting;
    m_owner = Owner::Print;
    m_jobFile = file;
    m_layerMin = 0;
    m_layerSeen = -1;
    m_layersSent = 0;
    m_keptStop = false;
}

void Model::setParam(Params *p, int key, int value) const {
    switch (key) {
    case kInitExposure: p->initExposure = value; break;
    case kPrintExposure: p->exposureTenths = value; break;
    case kLiftHeight: p->liftHeight = value; break;
    case kBottomLayers: p->bottomLayers = value; break;
    default: break;
    }
}

void Model::endPrint(Phase phase) {
    tellEnd(phase);
    m_phase = phase;
    m_status = statusOf(phase);
    if (m_owner == Owner::Print) {
        m_owner = Owner::None;
    }
    m_layerSeen = -1;
    m_keptStop = false;
}

void Model::setAnswer(int answer) {
    m_answer = answer;
    m_answerKnown = true;
}

void Model::tell(int state, const QList<int> &busy) {
    if (m_linkDown) {
        return;
    }
    m_cloudStates = {state};
    QList<int> told;
    for (int b : busy) {
        if (b == kUnchanged) {
            told << m_cloudBusy;
        } else {
            told << b;
        }
    }
    m_cloudBusy = told;
}

void Model::tellEnd(Phase phase) {
    switch (phase) {
    case Phase::Finished:
        // Home after the last layer, the machine is freed with the report.
        tell(kComplete, {0});
        break;
    case Phase::Ended: {
        // Stopped after the platform went down to its first layer: it rose home and was freed with the report.
        // Before that the print may free the machine only once its run has stopped the motor, by the queue. The
        // board's layers tell which (the screen's layer is 0 still during the first).
        const bool mayBeUp = m_layersSent == 0;
        tell(kEnded, mayBeUp ? QList<int>{0, kUnchanged} : QList<int>{0});
        break;
    }
    case Phase::Failed:
        // Freed with the report; or a platform whose end was not seen keeps the machine until it rests, freed
        // then by the queue, and the cloud keeps what it was told last (levelling, when the fault struck the
        // rise home after the last layer or a stop).
        tell(kFailed, {0, 2, kUnchanged});
        break;
    case Phase::None:
    case Phase::Running:
    case Phase::Paused:
    case Phase::Pausing:
    case Phase::StopQuestion:
    case Phase::Stopping:
    case Phase::Finishing: break;
    }
}

int Model::weight(Act act) const {
    const bool running = m_phase == Phase::Running;
    const bool paused = m_phase == Phase::Paused;
    const bool question = m_phase == Phase::StopQuestion;
    const bool moves = moving();
    const bool shown = m_phase != Phase::None;
    const bool cloud = !m_brokerGone;  // no request comes over a link that is down
    const bool atLayer = running && m_layersSent > 0;
    switch (act) {
    // A moving state lasts for a few events: the doors are tried there before the move goes on.
    case Act::Advance: return running ? 20 : moves ? 1 : 0;
    case Act::RunToEnd: return atLayer ? 10 : running ? 6 : moves ? 1 : 0;
    case Act::ScreenPrint: return !shown && !m_files.isEmpty() ? 8 : 0;
    // At a layer a pause rises, and the pausing lasts: asked there more often.
    case Act::ScreenPauseButton: return running ? (atLayer ? 18 : 8) : paused ? 8 : 0;
    case Act::ScreenStart: return shown ? 2 : 0;
    case Act::ScreenStopConfirm: return paused ? 8 : question ? 2 : m_phase == Phase::Pausing ? 3 : 0;
    case Act::ScreenStopCancel: return paused ? 1 : question ? 1 : 0;
    case Act::ScreenStopAsk: return paused ? 24 : 0;
    // Left while the platform still rises home: the job is dropped mid-motion.
    case Act::ScreenReturn: return ended(m_phase) ? 12 : rising(m_phase) ? 1 : 0;
    case Act::LanPause: return atLayer ? 10 : 4;
    case Act::LanStop: return atLayer || paused ? 12 : running ? 5 : 2;
    case Act::LanStart: return 4;
    case Act::LanUploadBegin: return m_upload ? 0 : 3;
    case Act::LanUploadEnd: return m_upload ? 6 : 0;
    case Act::CloudPause: return cloud ? (atLayer ? 10 : 4) : 0;
    case Act::CloudStop: return cloud ? (atLayer || paused ? 12 : running ? 5 : 2) : 0;
    case Act::CloudPrint: return cloud && !m_cloudHeld ? 4 : 0;
    case Act::CloudFirmware: return cloud && !m_cloudHeld ? 2 : 0;
    case Act::CloudRelease: return m_cloudHeld ? 6 : 0;
    case Act::VatClean: return 2;
    case Act::VatCleanEnd: return m_owner == Owner::ClearScreen ? 6 : 1;
    case Act::LightTest: return 2;
    case Act::LightTestEnd: return m_owner == Owner::Light ? 6 : 1;
    case Act::UsbImport: return !shown && m_stick && !m_stickFiles.isEmpty() ? 2 : 0;
    case Act::UsbPull: return m_stick ? 1 : 0;
    case Act::UsbPlug: return m_stick ? 0 : 2;
    case Act::BoardError:
    case Act::BoardTimeout: return running || moves ? 1 : 0;
    case Act::LinkDown: return m_linkDown ? 0 : 1;
    case Act::LinkUp: return m_linkDown ? 4 : 0;
    // Homing asked in every phase: taken only while nobody holds the machine.
    case Act::ZHome: return m_owner == Owner::Motion ? 0 : 2;
    case Act::ZHomeEnd: return m_owner == Owner::Motion ? 6 : 0;
    // In every phase: the screens' pick-up decides on the claim alone.
    case Act::HandOver: return m_files.isEmpty() ? 0 : 2;
    // In every phase; one run at a time.
    case Act::ServiceCommand: return m_owner == Owner::ServiceCommand ? 0 : 3;
    case Act::ServiceCommandEnd: return m_owner == Owner::ServiceCommand ? 5 : 0;
    // Whoever holds the machine, whatever the print does; more often while the platform moves, which is where
    // an edit meets a layer about to start and where the moving moments get their share.
    case Act::ParamSave: return moves ? 6 : 3;
    case Act::ParamReset: return 1;
    case Act::CloudParam: return cloud ? 2 : 0;
    case Act::LanParam: return 2;
    }
    return 0;
}

bool Model::closingEvent(Event *e) const {
    *e = Event();
    if (m_cloudHeld) {
        e->act = Act::CloudRelease;
    } else if (m_upload) {
        e->act = Act::LanUploadEnd;
        e->variant = 2;
    } else if (m_owner == Owner::ClearScreen) {
        e->act = Act::VatCleanEnd;
    } else if (m_owner == Owner::Light) {
        e->act = Act::LightTestEnd;
    } else if (m_owner == Owner::Motion) {
        e->act = Act::ZHomeEnd;
    } else if (m_owner == Owner::ServiceCommand) {
        e->act = Act::ServiceCommandEnd;
        e->variant = m_serviceAgeing ? 1 : 0;
    } else if (m_linkDown) {
        e->act = Act::LinkUp;
    } else if (!m_stick) {
        e->act = Act::UsbPlug;
    } else if (m_phase == Phase::Running || moving()) {
        // A running print ends by way of its rise home, a moment of its own.
        e->act = Act::RunToEnd;
        e->variant = m_phase == Phase::Running ? 1 : 0;
    } else if (m_phase == Phase::StopQuestion || m_phase == Phase::Paused) {
        // Stopped at a layer, it is held in its rise home for the next closing event.
        e->act = Act::ScreenStopConfirm;
        e->moves = m_layersSent > 0 ? 0 : -1;
    } else if (ended(m_phase)) {
        e->act = Act::ScreenReturn;
    } else {
        return false;
    }
    return true;
}

Event Model::pick(std::mt19937 &rng, int serial) const {
    std::vector<Act> acts;
    int total = 0;
    for (int a = 0; a <= static_cast<int>(kLastAct); ++a) {
        total += weight(static_cast<Act>(a));
    }
    int at = std::uniform_int_distribution<int>(0, total - 1)(rng);
    Event e;
    for (int a = 0; a <= static_cast<int>(kLastAct); ++a) {
        const int w = weight(static_cast<Act>(a));
        if (at < w) {
            e.act = static_cast<Act>(a);
            break;
        }
        at -= w;
    }
    const auto oneOf = [&rng](const QStringList &names) {
        return names.at(std::uniform_int_distribution<int>(0, names.size() - 1)(rng));
    };
    const auto chance = [&rng](int percent) { return std::uniform_int_distribution<int>(0, 99)(rng) < percent; };
    switch (e.act) {
    // Mostly a move or two, now and then a good part of the print.
    // On the way down, mostly on to a layer: a pause or a stop there rises, which is where they last.
    case Act::Advance:
        if (m_phase == Phase::Running && m_layersSent == 0 && chance(90)) {
            e.n = std::uniform_int_distribution<int>(2, 3)(rng);
            break;
        }
        e.n = chance(80) ? std::uniform_int_distribution<int>(1, 2)(rng) : std::uniform_int_distribution<int>(3, m_layers + 2)(rng); break;
    case Act::ScreenPrint: e.file = oneOf(m_files); break;
    case Act::ScreenPauseButton: e.variant = chance(15) ? 1 : 0; break;
    // A running print let go on to its end is mostly held in its rise home.
    case Act::RunToEnd: e.variant = m_phase == Phase::Running && chance(80) ? 1 : 0; break;
    case Act::LanStart: e.file = m_files.isEmpty() || chance(15) ? QString("absent%1.kldlpv4").arg(serial) : oneOf(m_files); break;
    case Act::LanUploadBegin:
        e.file = QString("lan%1.kldlpv4").arg(serial);
        e.variant = chance(30) ? 1 : 0;
        break;
    case Act::LanUploadEnd: e.variant = std::uniform_int_distribution<int>(0, 9)(rng) < 6 ? 0 : std::uniform_int_distribution<int>(1, 3)(rng); break;
    case Act::CloudPrint:
        e.file = QString("cloud%1.kldlpv4").arg(serial);
        e.variant = chance(40) ? 1 : 0;
        break;
    case Act::CloudFirmware:
        e.file = QString("Tessaron_D528_Release_V9.%1.0.tar.gz").arg(serial);
        e.variant = chance(50) ? 1 : 0;
        break;
    case Act::UsbImport:
        e.file = oneOf(m_stickFiles);
        e.n = chance(50) ? std::uniform_int_distribution<int>(0, 40)(rng) : -1;
        break;
    case Act::LinkDown: e.variant = chance(50) ? 1 : 0; break;
    case Act::ZHomeEnd: e.variant = chance(50) ? 1 : 0; break;
    case Act::ServiceCommand: e.variant = chance(40) ? 1 : 0; break;
    case Act::ServiceCommandEnd: e.variant = m_serviceAgeing ? 1 : 0; break;
    case Act::HandOver: e.file = oneOf(m_files); break;
    // Now and then beyond the limits (the bottom layers, the lift, the bottom exposure); exposures in halves of a
    // second, which the machine file's tenths and the board's milliseconds keep exactly.
    case Act::ParamSave:
    case Act::CloudParam:
    case Act::LanParam: {
        static const int keys[] = {kInitExposure, kPrintExposure, kLiftHeight, kBottomLayers};
        e.n = keys[std::uniform_int_distribution<int>(0, 3)(rng)];
        const auto between = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        const int ms = e.act == Act::CloudParam ? 1000 : 1;
        switch (e.n) {
        case kInitExposure: e.value = between(0, 10) * ms; break;
        case kPrintExposure: e.value = between(3, 8) * 5 * (e.act == Act::CloudParam ? 100 : 1); break;
        case kLiftHeight: e.value = between(2, 12); break;
        default: e.value = between(0, 5); break;
        }
        break;
    }
    default: break;
    }
    // A request that sets the print moving lands, more often than not, in the move it starts (or the next); a
    // stop at a layer mostly in its rise home, which is where it lasts.
    const bool stopAsked = e.act == Act::LanStop || e.act == Act::CloudStop || e.act == Act::ScreenStopConfirm;
    if (stopAsked && m_layersSent > 0) {
        e.moves = chance(90) ? 0 : -1;
    } else if (e.act != Act::Advance && e.act != Act::RunToEnd && !paramAct(e.act)) {
        e.moves = chance(80) ? std::uniform_int_distribution<int>(0, 2)(rng) / 2 : -1;
    }
    return e;
}

std::vector<Model> Model::after(const Event &e) const {
    Model m = *this;
    m.m_answerKnown = false;
    std::vector<Model> out;
    // After the last layer the platform rises home, the print keeping the machine as levelling and saying
    // "ended"; home, it is finished. Taken only when the board got every layer (matches()).
    const auto finishing = [&out](Model r) {
        r.tell(kEnded, {2});
        r.m_phase = Phase::Finishing;
        r.m_status = kEnded;
        r.m_keptStop = false;
        out.push_back(r);
        r.endPrint(Phase::Finished);
        out.push_back(r);
    };
    // A confirmed stop: with the platform down it rises home (levelling) and then the print has ended; before
    // the first layer it ends where the motor stopped.
    const auto stopping = [&out](Model r) {
        Model s = r;
        s.tell(kEnded, {2});
        s.m_phase = Phase::Stopping;
        s.m_status = kEnded;
        s.m_keptStop = false;
        out.push_back(s);
        if (r.m_layersSent == 0) {
            // A pause there ended the run: the stop frees the machine with its report.
            const bool runEnded = r.m_phase == Phase::Paused || r.m_phase == Phase::StopQuestion;
            r.endPrint(Phase::Ended);
            if (runEnded && !r.m_linkDown) {
                r.m_cloudBusy = {0};
            }
            out.push_back(r);
        } else {
            s.endPrint(Phase::Ended);
            out.push_back(s);
        }
    };
    // A print that moves on may come to its end meanwhile.
    const auto runningOrFinished = [&](Model r) {
        out.push_back(r);
        finishing(r);
    };
    // Pausing until the loop has risen at its check: then paused, or, with a stop kept meanwhile, asked and
    // confirmed at once. A pause the last layer overtook finishes the print (a kept stop with it).
    const auto pausing = [&](Model p) {
        out.push_back(p);
        Model q = p;
        q.tell(kPaused);
        q.m_phase = Phase::Paused;
        q.m_status = kPaused;
        q.m_layerSeen = -1;
        if (q.m_keptStop) {
            q.m_keptStop = false;
            q.tell(kStopAsked);
            stopping(q);
        } else {
            out.push_back(q);
        }
        finishing(p);
    };
    const auto pause = [&]() {
        Model p = m;
        p.tell(kPausing);
        p.m_phase = Phase::Pausing;
        p.m_status = kPausing;
        pausing(p);
    };
    // Asked and confirmed in one go (the LAN's, the cloud's stop, the screen's question answered at once).
    const auto stop = [&]() {
        Model s = m;
        if (s.m_phase != Phase::StopQuestion) {
            s.tell(kStopAsked);
        }
        stopping(s);
    };
    // Everything the moving phase does once its move is let go on.
    const auto moveOn = [&]() {
        switch (m.m_phase) {
        case Phase::Running: runningOrFinished(m); break;
        case Phase::Pausing: pausing(m); break;
        case Phase::Stopping: stopping(m); break;
        case Phase::Finishing: finishing(m); break;
        default: out.push_back(m); break;
        }
    };
    const auto resume = [&]() {
        Model r = m;
        r.tell(kPrinting);
        r.m_phase = Phase::Running;
        r.m_status = kPrinting;
        runningOrFinished(r);
    };
    // The downloaded file replaces every stored print file and is printed at once; the print screen of an
    // ended print is left for it.
    const auto cloudFileArrives = [&](const QString &file) {
        m.m_files = QStringList{file};
        m.startPrint(file, true);
        out.push_back(m);
    };

    switch (e.act) {
    case Act::Advance: moveOn(); break;
    case Act::RunToEnd:
        if (m.m_phase == Phase::Running && e.variant == 1) {
            finishing(m);
        } else if (m.m_phase == Phase::Running) {
            m.endPrint(Phase::Finished);
            out.push_back(m);
        } else {
            moveOn();
        }
        break;
    case Act::ScreenPrint:
        // Refused while another owner holds the machine; the user leaves the screen that said so, which leaves
        // no print's state behind.
        if (m.m_owner == Owner::None) {
            m.startPrint(e.file, false);
        } else {
            m.m_status = kComplete;
        }
        out.push_back(m);
        break;
    case Act::ScreenPauseButton:
        // Twice in a row on a paused print: continued and paused again.
        if (m.m_phase == Phase::Running || e.variant == 1) {
            pause();
        } else {
            resume();
        }
        break;
    case Act::ScreenStart:
        if (m.m_phase == Phase::Paused) {
            resume();
        } else {
            out.push_back(m);
        }
        break;
    case Act::ScreenStopConfirm:
        // While pausing the stop is kept and taken once paused.
        if (m.m_phase == Phase::Pausing) {
            m.m_keptStop = true;
            out.push_back(m);
        } else {
            stop();
        }
        break;
    case Act::ScreenStopAsk:
        m.tell(kStopAsked);
        m.m_phase = Phase::StopQuestion;
        m.m_status = kStopAsked;
        out.push_back(m);
        break;
    case Act::ScreenStopCancel:
        if (m.m_phase == Phase::StopQuestion) {
            m.tell(kPaused);
            m.m_phase = Phase::Paused;
            m.m_status = kPaused;
        }
        out.push_back(m);
        break;
    case Act::ScreenReturn:
        // Left during the rise home, the job is dropped: the board is stopped and the machine is free once the
        // board reports the platform at rest. The drop ends the print, finished when every layer was made, else
        // stopped, and tells the cloud so at once; the status is the one the screen's leave set before the drop.
        // The busy value the cloud was told last stays (the claim's change is queued).
        if (rising(m.m_phase)) {
            m.m_owner = Owner::None;
            m.m_keptStop = false;
            m.tell(m.m_phase == Phase::Finishing ? kComplete : kEnded);
        }
        m.m_status = kComplete;
        m.m_phase = Phase::None;
        m.m_jobFile.clear();
        out.push_back(m);
        break;
    case Act::LanPause:
        m.setAnswer(m.m_status == kPrinting || m.m_status == kPaused ? 1 : -2);
        if (m.m_status == kPrinting) {
            pause();
        } else if (m.m_status == kPaused) {
            resume();
        } else {
            out.push_back(m);
        }
        break;
    case Act::LanStop:
        // Taken while the print goes on, is paused or pauses (kept until paused); refused in the stop question
        // and during the rise home ("ended").
        m.setAnswer(m.m_status == kPrinting || m.m_status == kPaused || m.m_status == kPausing ? 1 : -2);
        if (m.m_phase == Phase::Running || m.m_phase == Phase::Paused) {
            stop();
        } else {
            m.m_keptStop = m.m_keptStop || m.m_phase == Phase::Pausing;
            out.push_back(m);
        }
        break;
    case Act::LanStart:
        // The start is asked first (free, or a paused print to resume), then the file is checked.
        if (!m.lanFree() && m.m_status != kPaused) {
            m.setAnswer(0);
            out.push_back(m);
        } else if (m.m_status == kPaused) {
            m.setAnswer(11);
            resume();
        } else if (m.m_files.contains(e.file)) {
            m.setAnswer(11);
            m.startPrint(e.file, true);
            out.push_back(m);
        } else {
            m.setAnswer(10);
            out.push_back(m);
        }
        break;
    case Act::LanUploadBegin:
        m.setAnswer(m.lanFree() ? 1 : 0);
        if (m.lanFree()) {
            m.m_upload = true;
            m.m_uploadClaimed = true;
            m.m_uploadName = e.file;
            m.m_owner = Owner::LanTransfer;
        }
        out.push_back(m);
        break;
    case Act::LanUploadEnd:
        if (m.m_uploadClaimed && m.m_owner == Owner::LanTransfer) {
            m.m_owner = Owner::None;
        }
        if (e.variant <= 1) {
            m.setAnswer(e.variant == 0 ? 1 : 0);
            // A whole upload that took the idle machine replaces the stored print files; a damaged, cancelled
            // or cut one leaves them as they were.
            if (e.variant == 0 && m.m_uploadClaimed) {
                m.m_files = QStringList{m.m_uploadName};
            }
        }
        m.m_upload = false;
        m.m_uploadClaimed = false;
        m.m_uploadName.clear();
        out.push_back(m);
        break;
    // A cloud request the printer refuses is answered with the state as it stands.
    case Act::CloudPause:
        if (m.m_status == kPrinting) {
            pause();
        } else if (m.m_phase == Phase::Paused) {
            resume();
        } else {
            m.tell(m.m_status);
            out.push_back(m);
        }
        break;
    case Act::CloudStop:
        // Taken from the start to the stop's rise (kept while pausing, confirming the screen's open question);
        // refused, the state echoed, otherwise (the rise after the last layer included).
        if (m.m_phase == Phase::Running || m.m_phase == Phase::Paused || m.m_phase == Phase::StopQuestion) {
            stop();
            break;
        }
        if (m.m_phase == Phase::Pausing) {
            m.m_keptStop = true;
        } else if (m.m_phase != Phase::Stopping) {
            m.tell(m.m_status);
        }
        out.push_back(m);
        break;
    case Act::CloudPrint:
        if (m.m_owner != Owner::None) {
            m.tell(m.m_status);
            out.push_back(m);  // refused: the machine is busy
            break;
        }
        // Taken: the cloud is told 0 at once, the print's states as it starts.
        m.tell(0);
        if (e.variant == 1) {
            m.m_owner = Owner::CloudDownload;
            m.m_cloudHeld = true;
            m.m_cloudFirmware = false;
            m.m_cloudFile = e.file;
            out.push_back(m);
        } else {
            cloudFileArrives(e.file);
        }
        break;
    case Act::CloudFirmware:
        if (m.m_owner != Owner::None) {
            out.push_back(m);
        } else if (e.variant == 1) {
            m.m_owner = Owner::Upgrade;
            m.m_cloudHeld = true;
            m.m_cloudFirmware = true;
            m.m_cloudFile = e.file;
            out.push_back(m);
        } else {
            out.push_back(m);  // the package does not install: the machine is free again
        }
        break;
    case Act::CloudRelease:
        m.m_cloudHeld = false;
        m.m_owner = Owner::None;
        if (m.m_cloudFirmware) {
            out.push_back(m);
        } else {
            cloudFileArrives(m.m_cloudFile);
        }
        break;
    case Act::VatClean:
    case Act::LightTest: {
        // A second start of the same light lights it again.
        const Owner owner = e.act == Act::VatClean ? Owner::ClearScreen : Owner::Light;
        const bool lit = m.m_owner == Owner::None || m.m_owner == owner;
        m.setAnswer(lit ? 1 : 0);
        if (lit) {
            m.m_owner = owner;
        }
        out.push_back(m);
        break;
    }
    case Act::VatCleanEnd:
    case Act::LightTestEnd:
        // Ends only what it started: another owner keeps the machine.
        if (m.m_owner == (e.act == Act::VatCleanEnd ? Owner::ClearScreen : Owner::Light)) {
            m.m_owner = Owner::None;
        }
        out.push_back(m);
        break;
    case Act::UsbImport: {
        // The import holds the machine while it copies: refused, touching nothing, while another owner holds it.
        if (m.m_owner != Owner::None) {
            m.setAnswer(3);
            m.m_stick = m.m_stick && e.n < 0;  // the user pulls the stick all the same
            out.push_back(m);
            break;
        }
        // The imported file replaces the stored ones once its copy has proved whole and has its name; a stick
        // pulled before that leaves nothing of the copy and the stored files as they were.
        if (e.n >= 0) {
            m.m_stick = false;
            Model failed = m;
            failed.setAnswer(3);
            out.push_back(failed);
        }
        m.m_files = QStringList{e.file};
        m.setAnswer(2);
        out.push_back(m);
        break;
    }
    case Act::UsbPull:
        m.m_stick = false;
        out.push_back(m);
        break;
    case Act::UsbPlug:
        m.m_stick = true;
        out.push_back(m);
        break;
    case Act::BoardError:
    case Act::BoardTimeout: {
        // The print's next command fails it, the rise home after its last layer included. A move already under
        // way ends as it would have: a rise home held when the fault came still brings the print home; a pause
        // whose rise was held reaches its pause (and fails on its stop's rise, when a stop was kept).
        if (rising(m.m_phase)) {
            moveOn();
            out.erase(out.begin());
            break;
        }
        if (m.m_phase == Phase::Pausing && !m.m_keptStop) {
            Model p = m;
            p.tell(kPaused);
            p.m_phase = Phase::Paused;
            p.m_status = kPaused;
            p.m_layerSeen = -1;
            out.push_back(p);
        }
        m.endPrint(Phase::Failed);
        out.push_back(m);
        break;
    }
    case Act::LinkDown:
        m.m_linkDown = true;
        m.m_brokerGone = e.variant == 0;
        out.push_back(m);
        break;
    case Act::HandOver:
        // The screens drop it while another owner holds the machine, whatever the print's state says; else the
        // print screen (left first when it shows an ended print) opens for the file, which starts.
        if (m.m_owner == Owner::None && m.m_files.contains(e.file)) {
            m.startPrint(e.file, true);
        }
        out.push_back(m);
        break;
    case Act::ZHome:
        // The move claims the machine as homing; refused, moving nothing, while another owner holds it.
        if (m.m_owner == Owner::None) {
            m.m_owner = Owner::Motion;
        }
        out.push_back(m);
        break;
    case Act::ZHomeEnd:
        // Ended or stopped, the machine is free once the board has the platform at rest.
        m.m_owner = Owner::None;
        out.push_back(m);
        break;
    case Act::ServiceCommand:
        // The run's state as the custom command screen reads it: without the stick the file is not there (the
        // parameters' error, 2); with it the command takes the machine for its moves and runs (1), or, while
        // another owner holds the machine, fails at once without moving (3).
        if (!m.m_stick) {
            m.setAnswer(2);
        } else if (m.m_owner == Owner::None) {
            m.setAnswer(1);
            m.m_owner = Owner::ServiceCommand;
            m.m_serviceAgeing = e.variant == 1;
        } else {
            m.setAnswer(3);
        }
        out.push_back(m);
        break;
    case Act::ServiceCommandEnd:
        // The move to a height is done (4); the ageing, ended, counts as failed (3). Either gives the machine
        // back once its last move has ended.
        m.setAnswer(m.m_serviceAgeing ? 3 : 4);
        m.m_owner = Owner::None;
        m.m_serviceAgeing = false;
        out.push_back(m);
        break;
    // Taken in every phase, whoever holds the machine. The editor saves the nine values as they stand (the job's
    // while there is one, else the machine's) with the edited one put in, each brought into the machine's limits
    // but the exposure: the job takes them from its next layer, the machine file keeps them for the next print.
    // The LAN client's request: refused (8) without a print on the screen, and when its value lies beyond the
    // machine's limits; taken (7) as the editor's save is.
    case Act::LanParam:
        if (m.m_phase == Phase::None || !withinLimits(static_cast<ParamKey>(e.n), e.value)) {
            m.setAnswer(8);
            out.push_back(m);
            break;
        }
        m.setAnswer(7);
        [[fallthrough]];
    case Act::ParamSave: {
        Params p = m.m_phase != Phase::None ? m.m_jobParams : m.m_machine;
        m.setParam(&p, e.n, e.value);
        p.initExposure = clampTo(kInitExposure, p.initExposure);
        p.liftHeight = clampTo(kLiftHeight, p.liftHeight);
        p.bottomLayers = clampTo(kBottomLayers, p.bottomLayers);
        m.m_machine = p;
        m.m_jobParams = p;
        out.push_back(m);
        break;
    }
    // Without a job the machine takes the factory values. A job on the file's own parameters takes the file's
    // again, the machine's left alone; else both take the factory values, a printing or paused job keeping its
    // bottom exposure and bottom layers (the layers already begun with them).
    case Act::ParamReset:
        if (m.m_phase == Phase::None) {
            m.m_machine = factoryParams();
        } else if (m.m_jobFileParams) {
            m.m_jobParams = fileParams();
        } else {
            Params p = factoryParams();
            if (m.m_status == kPrinting || m.m_status == kPaused) {
                p.initExposure = m.m_jobParams.initExposure;
                p.bottomLayers = m.m_jobParams.bottomLayers;
            }
            m.m_machine = factoryParams();
            m.m_jobParams = p;
        }
        out.push_back(m);
        break;
    // The one value as the cloud sent it, unchecked, into the job and the machine file.
    case Act::CloudParam: {
        const int value = e.n == kInitExposure ? e.value / 1000 : e.n == kPrintExposure ? e.value / 100 : e.value;
        m.setParam(&m.m_machine, e.n, value);
        m.setParam(&m.m_jobParams, e.n, value);
        out.push_back(m);
        break;
    }
    case Act::LinkUp:
        // Back from a broker that was gone, the link connects again and sends its full report; a link whose
        // publishes were refused sends nothing again.
        if (m.m_brokerGone) {
            m.m_cloudStates = {m.m_status};
            m.m_cloudBusy = {m.busyValue()};
        }
        m.m_linkDown = false;
        m.m_brokerGone = false;
        out.push_back(m);
        break;
    }
    return out;
}

bool Model::needsMotion(const Model &before) const {
    const bool printMoved = before.m_phase == Phase::Running || before.m_phase == Phase::Paused ||
                            before.m_phase == Phase::StopQuestion || before.moving();
    return printMoved && m_phase != before.m_phase && m_phase != Phase::Running;
}

bool Model::matches(const Observation &o, QString *diff) const {
    QStringList why;
    const auto expect = [&why](bool ok, const QString &what) {
        if (!ok) {
            why << what;
        }
    };
    expect(o.status == m_status, QString("print state %1, not %2").arg(m_status).arg(o.status));
    expect(o.owner == m_owner && o.busy == busyValue(),
           QString("machine %1 held by %2, not %3 held by %4")
               .arg(busyValue())
               .arg(ownerName(m_owner))
               .arg(o.busy)
               .arg(ownerName(o.owner)));
    const QString job = m_phase == Phase::None ? QString() : m_jobFile;
    expect(o.jobFile == job, QString("job \"%1\", not \"%2\"").arg(job, o.jobFile));
    expect(o.screenFile == job, QString("print screen \"%1\", not \"%2\"").arg(job, o.screenFile));
    // Whatever the state: the machine is held while the board moves the platform.
    expect(!o.freeWhileMoving, "the machine held while the board's move is under way, not free");
    switch (m_phase) {
    case Phase::Running:
    case Phase::Pausing:
    case Phase::Stopping:
        expect(o.layer >= m_layerMin && o.layer <= m_layers,
               QString("layer between %1 and %2, not %3").arg(m_layerMin).arg(m_layers).arg(o.layer));
        break;
    case Phase::Paused:
    case Phase::StopQuestion:
    case Phase::Ended:
    case Phase::Failed:
        if (m_layerSeen >= 0) {
            expect(o.layer == m_layerSeen, QString("layer kept at %1, not %2").arg(m_layerSeen).arg(o.layer));
        } else {
            expect(o.layer >= m_layerMin && o.layer <= m_layers,
                   QString("layer between %1 and %2, not %3").arg(m_layerMin).arg(m_layers).arg(o.layer));
        }
        break;
    case Phase::Finished:
    case Phase::Finishing:
        expect(o.layer == m_layers && o.layersSent >= m_layers,
               QString("every layer (%1) printed, not %2 shown of %3 sent").arg(m_layers).arg(o.layer).arg(o.layersSent));
        break;
    case Phase::None: break;
    }
    const int lanStatus = printBusy() || m_phase != Phase::None ? m_status : 0;
    expect(o.lanStatus == lanStatus, QString("LAN status %1, not %2").arg(lanStatus).arg(o.lanStatus));
    if (printBusy()) {
        expect(o.lanFile == m_jobFile, QString("LAN file \"%1\", not \"%2\"").arg(m_jobFile, o.lanFile));
    }
    const auto numbers = [](const QList<int> &values) {
        QStringList t;
        for (int v : values) {
            t << QString::number(v);
        }
        return t.join(" or ");
    };
    expect(m_cloudStates.contains(o.cloudState) && m_cloudBusy.contains(o.cloudBusy),
           QString("cloud told state %1 machine %2, not %3 and %4")
               .arg(numbers(m_cloudStates))
               .arg(numbers(m_cloudBusy))
               .arg(o.cloudState)
               .arg(o.cloudBusy));
    expect(o.files == m_files, QString("files [%1], not [%2]").arg(m_files.join(", "), o.files.join(", ")));
    expect(o.strays.isEmpty(), "no half files, not [" + o.strays.join(", ") + "]");
    if (m_answerKnown) {
        expect(o.answer == m_answer, QString("answer %1, not %2").arg(m_answer).arg(o.answer));
    }
    // The machine file holds what the next print takes; the job's layers show what it took.
    expect(o.stored == m_machine, QString("machine file %1, not %2").arg(m_machine.text(), o.stored.text()));
    for (const LayerFrame &f : o.layers) {
        const bool bottom = f.layer < m_jobParams.bottomLayers;
        const double exposureMs = bottom ? m_jobParams.initExposure * 1000.0 : m_jobParams.exposureTenths * 100.0;
        expect(f.lift == m_jobParams.liftHeight && f.exposureMs == exposureMs,
               QString("layer %1 lifted %2 and exposed %3 ms, not %4 and %5 ms")
                   .arg(f.layer)
                   .arg(m_jobParams.liftHeight)
                   .arg(exposureMs)
                   .arg(f.lift)
                   .arg(f.exposureMs));
    }
    if (diff != nullptr) {
        *diff = why.join("; ");
    }
    return why.isEmpty();
}

bool Model::matchesPrint(const Observation &o) const {
    return o.status == m_status && o.owner == m_owner && o.busy == busyValue();
}

void Model::learn(const Observation &o) {
    m_cloudStates = {o.cloudState};
    m_cloudBusy = {o.cloudBusy};
    m_layersSent = o.layersSent;
    if (m_phase == Phase::Running || m_phase == Phase::Pausing || m_phase == Phase::Stopping) {
        m_layerMin = o.layer;
    } else if ((m_phase == Phase::Paused || m_phase == Phase::StopQuestion || m_phase == Phase::Ended ||
                m_phase == Phase::Failed) &&
               m_layerSeen < 0) {
        m_layerSeen = o.layer;
    }
    m_answerKnown = false;
}

QString Model::describe() const {
    return QString("%1 %2 (state %3), machine %4 held by %5, files [%6]%7%8%9; machine file %10%11")
        .arg(phaseName(m_phase) + QString(m_keptStop ? ", a stop kept" : ""))
        .arg(m_jobFile)
        .arg(m_status)
        .arg(busyValue())
        .arg(ownerName(m_owner))
        .arg(m_files.join(", "))
        .arg(m_upload ? ", uploading " + m_uploadName : QString())
        .arg(m_cloudHeld ? ", cloud holds " + m_cloudFile : QString())
        .arg(m_linkDown ? ", link down" : "")
        .arg(m_machine.text())
        .arg(m_phase != Phase::None ? QString(", the job %1 (%2)")
                                          .arg(m_jobParams.text(), m_jobFileParams ? "the file's" : "the machine's")
                                    : QString());
}

}  // namespace seq
