// Front end of the camera server: options, signals, background mode, start-up and the capture thread.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <atomic>

#include "v4l2uvc.h"

extern VideoIn *videoIn;
extern std::atomic<int> stop;  // set by SIGINT; the capture thread leaves its loop when it sees it

struct camrelay_options {
    char device[4096];
    int width;
    int height;
    int fps;
    uint32_t format;  // V4L2 four-character code
    uint16_t port;    // only printed
    bool background;
};

enum class OptionResult { Run, ExitOk, ExitError };

void camrelay_default_options(camrelay_options *opt);
// Parses the command line; help and version print to err and out and give ExitOk, bad options print
// their message and give ExitError.
OptionResult parse_options(int argc, char **argv, camrelay_options *opt, FILE *out, FILE *err);

// The capture thread's body: grabs from videoIn until stop is set.
void *cam_thread(void *arg);

int camrelay_main(int argc, char **argv);
