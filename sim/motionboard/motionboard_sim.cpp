// Motion-board simulator. Opens a pseudo-terminal, prints the path of its terminal side on the first line of
// standard output (and links it at --link PATH when asked), and answers the framed text commands the printer
// program sends: every frame must be exactly 101 bytes (96 bytes of blank-padded text, "UUUU", newline).
// Moves take the time their distance and speed give, multiplied by --time-scale (1 = real time).
//
// Units: Z values and layer thickness in millimetres, speeds in millimetres per second, exposure (P) and
// light-off delay (M) in milliseconds.
//
// The platform's position is its depth below the top end stop (0), in millimetres. A move goes the distance
// its frame gives in its direction: "G0 Z<d> F<v> D1" rises d (never above the end stop, so a long rise is a
// homing), "D0" lowers d (never below --floor, the vat, when given). "M678 Z<lift> U<up> D<down> T<t>" lifts
// the platform by lift at up, lowers it by lift - t at down (one layer higher than before), waits out the
// light-off delay (M), reports "DELATLIGHT_OVER", and exposes (P) once the image is announced. "M410" stops
// a move where the platform is.
//
//   motionboard_sim [--time-scale F] [--log FILE] [--link PATH] [--level 0|1] [--temperature T] [--start-z Z]
//                   [--floor Z] [--heat-rate R] [--silent-after N] [--fb FILE --fb-dump DIR]
//                   [--split-replies MS | --bytewise-replies MS] [--level-sensor [--sensor-reply TEXT]...]
//                   [--state FILE] [--hold FILE] [--fault FILE]
//
// --start-z: the depth the platform starts at (0, the end stop). --floor: the deepest the platform goes.
// --temperature: the resin temperature "M105 " reports ("M105_TA<T>"); with --heat-rate R (degrees a second,
// times --time-scale) it rises by R towards the target of "M105 T<n> ON" while the heater is on.
//
// --level-sensor: the board behind the auto-levelling port instead: every good frame takes the next
// --sensor-reply in order as its answer; an empty TEXT, or a frame after the last one, gets no answer.
// --silent-after N: after N good frames the board answers nothing more (a board that hangs).
// --split-replies MS: every reply goes out in two pieces, the second MS milliseconds after the first.
// --bytewise-replies MS: every reply goes out one byte at a time, MS milliseconds apart.
// (Replies keep their order: a reply starts once the previous one is out.)
// --hold FILE: while FILE exists, a move (a "G0" move or a layer's lift, lowering and exposure) that has reached
// its end waits there: it ends (and answers the position queries waiting for it) once the file is gone, or when
// "M410" stops it. Tests hold a move this way for as long as they need it under way, however slow the host. When
// the file holds a number N, the moves that end first pass until N of them have ended (counted from the start,
// a stopped one included) and only the later ones wait: a test lets a print go on move by move.
// --fault FILE: while FILE exists, the board fails as its first word says, from the first command it receives
// that is not a position question ("M114") on: "error" answers each command "<type>_ERR" and does nothing
// (position questions included); "silent" answers nothing (a board that hangs). Until then position questions
// are answered as before, and replies already due (the position report at the end of a move) still go out, so
// a wait for a move under way ends as it would have and the failure meets the printer's next step.
// --fb/--fb-dump: when a layer's image is announced ("IMG_END"), the frame-buffer file is copied to
// DIR/layer-<k>.raw, k counting the "M678" layers from 0: what the panel showed for that layer.
//
// The log gets one line per event: "frame <text>", "bad-frame <length> <text>", "reply <line>", and
// "z <depth>" whenever the platform stops or turns (the start, the end of every move and the top of every
// layer lift), so every extreme of its path is in the log; "end <n>" when the n-th move (a "G0" move or a
// layer) has ended, by itself or stopped by "M410", and "held <n>" when the n-th begins to wait at its end for
// --hold.
// --state FILE: the exposure light as the board has it, rewritten whole (before the reply) on every "M355 P1 C<n>"
// and "M42 P2 M1 S<n>": lines "current=<n>" (none before the first "M355") and "uv=<0|1>" (S0 switches the UV
// light on). The fixture simulator reads it.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "common/pty.h"

namespace {

using Clock = std::chrono::steady_clock;

volatile sig_atomic_t g_quit = 0;
void onSignal(int) { g_quit = 1; }

struct Options {
    double timeScale = 1.0;
    std::string log;
    std::string link;
    int level = 1;
    std::string temperature = "25.5";
    double startZ = 0.0;
    double floor = -1.0;  // none
    double heatRate = 0.0;
    long silentAfter = -1;
    std::string fb;
    std::string fbDump;
    enum class Pieces { Whole, Split, Bytewise } pieces = Pieces::Whole;
    double pieceGapMs = 0;
    bool levelSensor = false;
    std::vector<std::string> sensorReplies;
    std::string state;
    std::string hold;
    std::string fault;
};

class Board {
public:
    Board(int fd, const Options &opt)
        : m_fd(fd), m_opt(opt), m_z(opt.startZ), m_temperature(std::strtod(opt.temperature.c_str(), nullptr)),
          m_heatFrom(Clock::now()) {
        if (!opt.log.empty()) {
            m_log.open(opt.log, std::ios::app);
        }
        logZ();
    }

    void feed(const char *data, size_t n) {
        m_in.append(data, n);
        size_t nl;
        while ((nl = m_in.find('\n')) != std::string::npos) {
            const std::string frame = m_in.substr(0, nl + 1);
            m_in.erase(0, nl + 1);
            handleFrame(frame);
        }
        if (m_in.size() > 4096) {  // garbage without newlines
            log("bad-frame " + std::to_string(m_in.size()) + " " + printable(m_in));
            m_in.clear();
        }
    }

    // Milliseconds until the next timed event (-1 when none).
    int nextTimeoutMs() {
        int next = -1;
        if (timed()) {
            next = held() ? kHoldPollMs : untilMs(m_phaseEnd);
        }
        if (!m_out.empty()) {
            const int out = untilMs(m_out.front().first);
            next = next < 0 || out < next ? out : next;
        }
        return next;
    }

    void tick() {
        while (timed() && Clock::now() >= m_phaseEnd && !held()) {
            advance();
        }
        sendDue();
    }

private:
    enum class Phase { Idle, Move, LayerLift, LayerLower, LightOffDelay, WaitImage, Expose };

    static constexpr int kHoldPollMs = 10;

    // A move at its end that the hold file keeps from ending: every one while the file is empty, else those
    // after the number of moves it names.
    bool held() {
        if ((m_phase != Phase::Move && m_phase != Phase::Expose) || m_opt.hold.empty() || Clock::now() < m_phaseEnd) {
            return false;
        }
        std::ifstream in(m_opt.hold);
        if (!in) {
            return false;
        }
        long passing = -1;
        if (!(in >> passing)) {
            passing = -1;
        }
        if (passing >= 0 && m_moveEnds < passing) {
            return false;
        }
        if (m_heldLogged != m_moveEnds + 1) {
            m_heldLogged = m_moveEnds + 1;
            log("held " + std::to_string(m_heldLogged));
        }
        return true;
    }

    // How the board fails now: "error", "silent" or "" (it works).
    std::string fault() const {
        if (m_opt.fault.empty()) {
            return "";
        }
        std::ifstream in(m_opt.fault);
        std::string word;
        in >> word;
        return word;
    }

    // A move or a layer has come to its end by itself.
    void moveEnded() {
        ++m_moveEnds;
        log("end " + std::to_string(m_moveEnds));
    }

    bool timed() const { return m_phase != Phase::Idle && m_phase != Phase::WaitImage; }
    bool moving() const { return m_phase == Phase::Move || m_phase == Phase::LayerLift || m_phase == Phase::LayerLower; }

    void logZ() {
        char buf[48];
        std::snprintf(buf, sizeof(buf), "z %.3f", m_z);
        log(buf);
    }

    // Starts the platform from where it is to `to` at `speed` millimetres a second, in the given phase.
    void startMove(Phase phase, double to, double speed) {
        m_phase = phase;
        m_from = m_z;
        m_target = to;
        m_moveStart = Clock::now();
        const double distance = to > m_z ? to - m_z : m_z - to;
        m_phaseEnd = after(speed > 0 ? distance / speed : 0);
    }

    // Where a move has got to by now.
    double positionNow() const {
        if (!moving() || m_phaseEnd <= m_moveStart) {
            return m_z;
        }
        const double done = std::chrono::duration<double>(Clock::now() - m_moveStart).count() /
                            std::chrono::duration<double>(m_phaseEnd - m_moveStart).count();
        return done >= 1 ? m_target : m_from + (m_target - m_from) * done;
    }

    double lowest(double z) const { return m_opt.floor >= 0 && z > m_opt.floor ? m_opt.floor : z; }

    // The resin temperature now: rising at the heat rate towards the heater's target while it is on.
    double temperatureNow() {
        if (m_heaterOn && m_opt.heatRate > 0 && m_temperature < m_heatTarget) {
            const double scale = m_opt.timeScale > 0 ? m_opt.timeScale : 1.0;
            const double seconds = std::chrono::duration<double>(Clock::now() - m_heatFrom).count() / scale;
            m_temperature = std::min(m_heatTarget, m_temperature + seconds * m_opt.heatRate);
        }
        m_heatFrom = Clock::now();
        return m_temperature;
    }

    static std::string printable(const std::string &s) {
        std::string out;
        for (unsigned char c : s) {
            if (c >= 0x20 && c < 0x7f) {
                out.push_back(static_cast<char>(c));
            } else {
                char buf[8];
                std::snprintf(buf, sizeof(buf), "\\x%02x", c);
                out += buf;
            }
        }
        return out;
    }

    void log(const std::string &line) {
        if (m_log) {
            m_log << line << '\n';
            m_log.flush();
        }
    }

    static int untilMs(Clock::time_point when) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
        return left > 0 ? static_cast<int>(left) : 0;
    }

    // Queues a reply in the pieces the options ask for; sendDue writes them when their time has come.
    void reply(const std::string &line) {
        log("reply " + line);
        const std::string bytes = line + "\n";
        std::vector<std::string> pieces;
        switch (m_opt.pieces) {
        case Options::Pieces::Whole:
            pieces.push_back(bytes);
            break;
        case Options::Pieces::Split:
            pieces.push_back(bytes.substr(0, bytes.size() / 2));
            pieces.push_back(bytes.substr(bytes.size() / 2));
            break;
        case Options::Pieces::Bytewise:
            for (char c : bytes) {
                pieces.emplace_back(1, c);
            }
            break;
        }
        const auto gap = std::chrono::microseconds(static_cast<long long>(m_opt.pieceGapMs * 1000));
        Clock::time_point at = std::max(Clock::now(), m_out.empty() ? Clock::now() : m_out.back().first + gap);
        for (size_t i = 0; i < pieces.size(); ++i) {
            m_out.emplace_back(i == 0 ? at : (at += gap), pieces[i]);
        }
        sendDue();
    }

    void sendDue() {
        while (!m_out.empty() && Clock::now() >= m_out.front().first) {
            const std::string &bytes = m_out.front().second;
            size_t done = 0;
            while (done < bytes.size()) {
                const ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
                if (n > 0) {
                    done += static_cast<size_t>(n);
                } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    break;
                }
            }
            m_out.pop_front();
        }
    }

    Clock::time_point after(double seconds) const {
        const double scaled = seconds * m_opt.timeScale;
        return Clock::now() + std::chrono::microseconds(static_cast<long long>(scaled * 1e6));
    }

    // The value of a parameter letter; the command word itself ("M678") is not a parameter.
    static double number(const std::vector<std::string> &tokens, char letter, double def) {
        for (size_t i = 1; i < tokens.size(); ++i) {
            const std::string &t = tokens[i];
            if (t.size() > 1 && t[0] == letter) {
                char *end = nullptr;
                const double v = std::strtod(t.c_str() + 1, &end);
                if (end != nullptr && *end == '\0') {
                    return v;
                }
            }
        }
        return def;
    }

    bool busy() const { return m_phase != Phase::Idle; }

    void dumpFrameBuffer() {
        if (m_opt.fb.empty() || m_opt.fbDump.empty() || m_layers == 0 || m_layerDumped) {
            return;
        }
        m_layerDumped = true;
        std::ifstream in(m_opt.fb, std::ios::binary);
        std::ofstream out(m_opt.fbDump + "/layer-" + std::to_string(m_layers - 1) + ".raw", std::ios::binary);
        out << in.rdbuf();
    }

    void finishMotion() {
        m_phase = Phase::Idle;
        for (int i = 0; i < m_pendingPosition; ++i) {
            reply("M114_OK");
        }
        m_pendingPosition = 0;
    }

    void advance() {
        switch (m_phase) {
        case Phase::Move:
            m_z = m_target;
            logZ();
            moveEnded();
            finishMotion();
            break;
        case Phase::LayerLift:
            m_z = m_target;
            logZ();
            startMove(Phase::LayerLower, m_layerTarget, m_layerDownSpeed);
            break;
        case Phase::LayerLower:
            m_z = m_target;
            logZ();
            m_phase = Phase::LightOffDelay;
            m_phaseEnd = after(m_layerDelayMs / 1000.0);
            break;
        case Phase::LightOffDelay:
            reply("DELATLIGHT_OVER");
            if (m_imageReady) {
                m_phase = Phase::Expose;
                m_phaseEnd = after(m_layerExposeMs / 1000.0);
            } else {
                m_phase = Phase::WaitImage;
            }
            break;
        case Phase::Expose:
            m_imageReady = false;
            moveEnded();
            finishMotion();
            break;
        case Phase::WaitImage:
        case Phase::Idle:
            break;
        }
    }

    void handleFrame(const std::string &frame) {
        const bool ok = frame.size() == 101 && frame.compare(96, 5, "UUUU\n") == 0 &&
                        frame.find_first_not_of(
                            " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~") >= 96;
        if (!ok) {
            log("bad-frame " + std::to_string(frame.size()) + " " + printable(frame));
            return;
        }
        std::string text = frame.substr(0, 96);
        text.erase(text.find_last_not_of(' ') + 1);
        log("frame " + text);
        ++m_goodFrames;
        if (m_opt.silentAfter >= 0 && m_goodFrames > m_opt.silentAfter) {
            return;
        }
        if (m_opt.levelSensor) {
            answerFromScript();
            return;
        }
        // A failure begins with the first command after the fault file appeared that is not a position
        // question: a wait for a move already under way still ends as it would have.
        const std::string failing = fault();
        const std::string type = text.substr(0, text.find_first_of(" :"));
        if (failing.empty()) {
            m_failing = false;
        } else if (type != "M114") {
            m_failing = true;
        }
        if (m_failing && failing == "silent") {
            return;
        }
        if (m_failing && failing == "error") {
            reply(type + "_ERR");
            return;
        }
        handleCommand(text);
    }

    void answerFromScript() {
        if (m_sensorReplies < m_opt.sensorReplies.size()) {
            const std::string &line = m_opt.sensorReplies[m_sensorReplies++];
            if (!line.empty()) {
                reply(line);
            }
        }
    }

    void handleCommand(const std::string &text) {
        std::vector<std::string> tokens;
        std::istringstream in(text);
        for (std::string t; in >> t;) {
            tokens.push_back(t);
        }
        if (tokens.empty()) {
            return;
        }
        std::string type = tokens[0];
        const size_t colon = type.find(':');
        if (colon != std::string::npos) {
            type = type.substr(0, colon);
        }
        if (type == "G0") {
            if (busy()) {
                reply("G0_Busy");
                return;
            }
            const double z = number(tokens, 'Z', 0);
            const double f = number(tokens, 'F', 0);
            const bool down = text.find(" D0") != std::string::npos;
            if (f <= 0 || z < 0) {
                reply("G0_ERR");
                return;
            }
            startMove(Phase::Move, down ? lowest(m_z + z) : std::max(0.0, m_z - z), f);
            reply("G0_OK");
        } else if (type == "M114") {
            if (busy()) {
                ++m_pendingPosition;
                reply("M114_Busy");
            } else {
                reply("M114_OK");
            }
        } else if (type == "M410") {
            const bool underWay = busy();
            if (moving()) {
                m_z = positionNow();
                logZ();
            }
            m_phase = Phase::Idle;
            m_target = m_z;
            // Stopped: over all the same, and counted before the answer, so whoever reads the answer finds it over.
            if (underWay) {
                moveEnded();
            }
            reply("M410_OK");
            finishMotion();
        } else if (type == "M678") {
            if (busy()) {
                reply("M678_Busy");
                return;
            }
            const double lift = number(tokens, 'Z', 0);
            const double up = number(tokens, 'U', 1);
            const double downSpeed = number(tokens, 'D', 1);
            const double thickness = number(tokens, 'T', 0);
            ++m_layers;
            m_layerDumped = false;
            m_layerExposeMs = number(tokens, 'P', 0);
            m_layerDelayMs = number(tokens, 'M', 0);
            m_layerTarget = std::max(0.0, m_z - thickness);
            m_layerDownSpeed = downSpeed;
            startMove(Phase::LayerLift, std::max(0.0, m_z - std::max(lift, thickness)), up);
            reply("M678_OK");
        } else if (type == "IMG_END") {
            dumpFrameBuffer();
            reply("IMG_END_OK");
            m_imageReady = true;
            if (m_phase == Phase::WaitImage) {
                m_phase = Phase::Expose;
                m_phaseEnd = after(m_layerExposeMs / 1000.0);
            }
        } else if (type == "M355" || type == "M42" || type == "M106" || type == "M107") {
            publishLight(type, text);
            reply(type + "_OK");
        } else if (type == "M108") {
            reply("M108_" + std::to_string(m_opt.level) + "_OK");
        } else if (type == "M105") {
            if (tokens.size() == 1) {
                reply("M105_TA" + temperatureText());
                return;
            }
            temperatureNow();
            m_heaterOn = tokens.back() == "ON";
            if (m_heaterOn && tokens[1].size() > 1) {
                m_heatTarget = std::strtod(tokens[1].c_str() + 1, nullptr);
            }
            reply("M105_OK");
        } else if (type == "MODELS") {
            reply(text);
        } else {
            reply(type + "_ERR");
        }
    }

    std::string temperatureText() {
        if (m_opt.heatRate <= 0) {
            return m_opt.temperature;
        }
        char buf[32];
        std::snprintf(buf, sizeof(buf), "%.1f", temperatureNow());
        return buf;
    }

    void publishLight(const std::string &type, const std::string &text) {
        if (m_opt.state.empty()) {
            return;
        }
        if (type == "M355" && text.rfind("M355 P1 C", 0) == 0) {
            m_current = std::atol(text.c_str() + 9);
        } else if (type == "M42" && text.rfind("M42 P2 M1 S", 0) == 0) {
            m_uvOn = text.compare(11, 1, "0") == 0;
        } else {
            return;
        }
        // Renamed into place, so a reader never sees half a file.
        const std::string tmp = m_opt.state + ".tmp";
        {
            std::ofstream out(tmp, std::ios::trunc);
            if (m_current >= 0) {
                out << "current=" << m_current << '\n';
            }
            out << "uv=" << (m_uvOn ? 1 : 0) << '\n';
        }
        std::rename(tmp.c_str(), m_opt.state.c_str());
    }

    int m_fd;
    Options m_opt;
    long m_current = -1;  // never set: the board's own default
    bool m_uvOn = false;
    std::ofstream m_log;
    std::string m_in;
    std::deque<std::pair<Clock::time_point, std::string>> m_out;  // reply pieces not written yet
    double m_z;  // where the platform is, or where the move under way started
    double m_from = 0;
    double m_target = 0;
    double m_layerTarget = 0;
    double m_layerDownSpeed = 0;
    Phase m_phase = Phase::Idle;
    Clock::time_point m_moveStart;
    Clock::time_point m_phaseEnd;
    double m_temperature;
    double m_heatTarget = 0;
    bool m_heaterOn = false;
    Clock::time_point m_heatFrom;
    double m_layerExposeMs = 0;
    double m_layerDelayMs = 0;
    bool m_imageReady = false;
    int m_pendingPosition = 0;
    long m_goodFrames = 0;
    bool m_failing = false;
    long m_moveEnds = 0;
    long m_heldLogged = 0;
    long m_layers = 0;
    bool m_layerDumped = false;
    size_t m_sensorReplies = 0;
};

bool parse(int argc, char **argv, Options &opt) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string &out) {
            if (i + 1 >= argc) {
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--time-scale" && value(v)) {
            opt.timeScale = std::strtod(v.c_str(), nullptr);
        } else if (a == "--log" && value(v)) {
            opt.log = v;
        } else if (a == "--link" && value(v)) {
            opt.link = v;
        } else if (a == "--level" && value(v)) {
            opt.level = std::atoi(v.c_str());
        } else if (a == "--temperature" && value(v)) {
            opt.temperature = v;
        } else if (a == "--silent-after" && value(v)) {
            opt.silentAfter = std::atol(v.c_str());
        } else if (a == "--fb" && value(v)) {
            opt.fb = v;
        } else if (a == "--fb-dump" && value(v)) {
            opt.fbDump = v;
        } else if (a == "--start-z" && value(v)) {
            opt.startZ = std::strtod(v.c_str(), nullptr);
        } else if (a == "--floor" && value(v)) {
            opt.floor = std::strtod(v.c_str(), nullptr);
        } else if (a == "--heat-rate" && value(v)) {
            opt.heatRate = std::strtod(v.c_str(), nullptr);
        } else if ((a == "--split-replies" || a == "--bytewise-replies") && value(v)) {
            opt.pieces = a == "--split-replies" ? Options::Pieces::Split : Options::Pieces::Bytewise;
            opt.pieceGapMs = std::strtod(v.c_str(), nullptr);
        } else if (a == "--level-sensor") {
            opt.levelSensor = true;
        } else if (a == "--state" && value(v)) {
            opt.state = v;
        } else if (a == "--hold" && value(v)) {
            opt.hold = v;
        } else if (a == "--fault" && value(v)) {
            opt.fault = v;
        } else if (a == "--sensor-reply" && value(v)) {
            opt.sensorReplies.push_back(v);
        } else {
            std::fprintf(stderr, "motionboard_sim: unknown argument %s\n", a.c_str());
            return false;
        }
    }
    return opt.timeScale >= 0 && opt.pieceGapMs >= 0;
}

}  // namespace

int main(int argc, char **argv) {
    Options opt;
    if (!parse(argc, argv, opt)) {
        return 2;
    }
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    std::signal(SIGPIPE, SIG_IGN);

    simpty::Pty pty;
    if (!simpty::open("motionboard_sim", opt.link, pty)) {
        return 1;
    }

    Board board(pty.master, opt);
    char buf[4096];
    while (!g_quit) {
        struct pollfd p {pty.master, POLLIN, 0};
        const int timeout = board.nextTimeoutMs();
        const int r = ::poll(&p, 1, timeout < 0 ? 200 : timeout);
        if (r > 0 && (p.revents & POLLIN)) {
            const ssize_t n = ::read(pty.master, buf, sizeof(buf));
            if (n > 0) {
                board.feed(buf, static_cast<size_t>(n));
            }
        }
        board.tick();
    }
    simpty::close(pty);
    return 0;
}
