// libFuzzer target: what camrelay reads besides an RTSP client's bytes:
//   0 the camera switch's file (/etc/PLAINCODE, the access code's file, whose line "CameraState=ON" turns the
//     camera on), read by the switch thread's reading of it
//   1 the encoder's H.264 frames, split into NAL units by the feed (parameter sets cached for DESCRIBE) and
//     appended to the frame ring buffer, then read back as the RTSP server's stream callback reads them
//
// Input: one byte choosing the reader, then the file's bytes, or the frames, each after its length in two bytes
// (big-endian; an encoder's frames hold any byte, so no separator can split them).
// What must hold: the switch is on exactly when a whole line among the first 1024 bytes is "CameraState=ON"
// (a carriage return before its line end allowed); the cached parameter sets fit their buffers and are units
// the frames held; every unit read back is of a type the feed sends and no longer than the longest frame fed.
#include <cstdint>
#include <QByteArray>
#include <QList>

#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzzsupport.h"
#include "rtspServer.h"

namespace {

using fuzz::check;

// What the switch should read from these bytes, worked out apart from the program's reading.
bool switchOn(const QByteArray &file) {
    const QByteArray head = file.left(1024);
    QList<QByteArray> lines = head.split('\n');
    if (file.size() >= 1024 && !head.endsWith('\n')) {
        lines.removeLast();  // cut by the limit: not known whole
    }
    for (QByteArray line : lines) {
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        if (line == "CameraState=ON") {
            return true;
        }
    }
    return false;
}

void cameraSwitch(const QByteArray &file) {
    fuzz::writeDeviceFile("/etc/PLAINCODE", file);
    check(camera_switch_read() == (switchOn(file) ? SWITCH_ON : SWITCH_OFF));
}

bool within(const std::vector<QByteArray> &frames, const uint8_t *unit, int length) {
    const QByteArray wanted(reinterpret_cast<const char *>(unit), length);
    for (const QByteArray &frame : frames) {
        if (frame.contains(wanted)) {
            return true;
        }
    }
    return false;
}

void frames(fuzz::Bytes &input) {
    static const bool ready = [] {
        fuzz::deviceRoot();
        check(rtspsrv_init() == 0);
        g_rtspStarted = 1;
        return true;
    }();
    (void)ready;
    rtsp_feed_reset();
    std::vector<QByteArray> fed;
    while (input.left() > 0) {
        const size_t length = static_cast<size_t>(input.byte()) << 8;
        fed.push_back(input.take(length | input.byte()));
    }
    // The ring buffer keeps the frames of earlier inputs too.
    static int longest = 0;
    for (const QByteArray &frame : fed) {
        rtsp_feed_frame(reinterpret_cast<const uint8_t *>(frame.constData()), static_cast<uint32_t>(frame.size()));
        longest = std::max(longest, static_cast<int>(frame.size()));
    }
    uint8_t sps[RTSP_PARAM_SET_MAX];
    uint8_t pps[RTSP_PARAM_SET_MAX];
    int spsLength = -1;
    int ppsLength = -1;
    rtsp_get_param_sets(sps, &spsLength, pps, &ppsLength);
    check(spsLength >= 0 && spsLength <= RTSP_PARAM_SET_MAX && ppsLength >= 0 && ppsLength <= RTSP_PARAM_SET_MAX);
    check(spsLength == 0 || within(fed, sps, spsLength));
    check(ppsLength == 0 || within(fed, pps, ppsLength));
    stream_frame frame{};
    for (int i = 0; i < 64 && rtsp_GetStream_CallBack(0, i == 0, &frame) == 0; ++i) {
        check(frame.frame_type == 1 || frame.frame_type == 2 || frame.frame_type == 5 || frame.frame_type == 7 ||
              frame.frame_type == 8);
        check(static_cast<int>(frame.len) <= longest);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Bytes input(data, size);
    if (input.below(2) == 0) {
        cameraSwitch(input.rest());
    } else {
        frames(input);
    }
    return 0;
}
