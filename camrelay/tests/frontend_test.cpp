// The command line of the camera server: long options with one or two dashes, prefixes, "=", the fixed
// messages, and which mistakes end the program with an error.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uvc_stream.h"

namespace {

// Everything one run of the parser produced: its verdict, the options as it left them, and the
// text written to each of the two streams.
struct Parsed {
    OptionResult result;
    camrelay_options opt;
    std::string out;
    std::string err;
};

// Runs parse_options as main would. The argument strings belong to this function and are gone once
// it has returned, while the tests still read p.opt, so the options must not keep pointers into
// argv.
Parsed parse(std::vector<std::string> args) {
    // Takes the place of argv[0], the program name. It is inserted before any pointer is
    // collected, since growing the vector moves the strings.
    args.insert(args.begin(), "camrelay");
    std::vector<char *> argv;
    for (std::string &a : args) {
        argv.push_back(a.data());
    }
    // A real argv ends with a null pointer that args.size() does not count.
    argv.push_back(nullptr);
    Parsed p;
    // Filled in first, so that options not named on the command line keep their defaults.
    camrelay_default_options(&p.opt);
    char *out_buf = nullptr;
    char *err_buf = nullptr;
    size_t out_len = 0;
    size_t err_len = 0;
    FILE *out = open_memstream(&out_buf, &out_len);
    FILE *err = open_memstream(&err_buf, &err_len);
    p.result = parse_options((int)args.size(), argv.data(), &p.opt, out, err);
    // The buffer and length of a memory stream are only dependable after a flush or close, so both
    // streams are closed before their text is copied; the buffers are then ours to free.
    fclose(out);
    fclose(err);
    p.out.assign(out_buf, out_len);
    p.err.assign(err_buf, err_len);
    free(out_buf);
    free(err_buf);
    return p;
}

// Names may be shortened ("-dev", "--back", "-mo=yuv420") and take one or two dashes. The port is
// cut to 16 bits: 70000 - 65536 = 4464. A resolution that is not accepted only earns a message and
// keeps the value before it, so "800x600" followed by "64x64" stays 800x600, and "1280X720" with a
// capital X leaves 640x480.
TEST(FrontEndOptions, AcceptedForms) {
    const struct {
        std::vector<std::string> args;
        const char *device;
        int width, height, fps;
        uint32_t format;
        int port;
        bool background;
        const char *err;
    } cases[] = {
        {{}, "/dev/video0", 640, 480, 25, V4L2_PIX_FMT_MJPEG, 8085, false, ""},
        {{"-d", "/dev/video10", "-r", "1280x720", "-f", "15"},
         "/dev/video10",
         1280,
         720,
         15,
         V4L2_PIX_FMT_MJPEG,
         8085,
         false,
         ""},
        {{"--device=/dev/video2", "--resolution", "1920x1080", "--fps=30", "-b"},
         "/dev/video2",
         1920,
         1080,
         30,
         V4L2_PIX_FMT_MJPEG,
         8085,
         true,
         ""},
        {{"-dev", "/dev/video3", "--back", "-mo=yuv420"},
         "/dev/video3",
         640,
         480,
         25,
         V4L2_PIX_FMT_YUV420,
         8085,
         true,
         ""},
        {{"--mode=MJPG"}, "/dev/video0", 640, 480, 25, V4L2_PIX_FMT_MJPEG, 8085, false, ""},
        {{"-m", "H264"}, "/dev/video0", 640, 480, 25, V4L2_PIX_FMT_H264, 8085, false, ""},
        {{"-mode", "yuv422"}, "/dev/video0", 640, 480, 25, V4L2_PIX_FMT_YUYV, 8085, false, ""},
        {{"--m=yvu420"}, "/dev/video0", 640, 480, 25, V4L2_PIX_FMT_YVU420, 8085, false, ""},
        {{"-p", "70000"}, "/dev/video0", 640, 480, 25, V4L2_PIX_FMT_MJPEG, 4464, false, ""},
        {{"-r", "1280X720"},
         "/dev/video0",
         640,
         480,
         25,
         V4L2_PIX_FMT_MJPEG,
         8085,
         false,
         "ignoring unsupported resolution\n"},
        {{"-r", "800x600", "-r", "64x64"},
         "/dev/video0",
         800,
         600,
         25,
         V4L2_PIX_FMT_MJPEG,
         8085,
         false,
         "ignoring unsupported resolution\n"},
    };
    for (const auto &c : cases) {
        std::string trace;
        for (const std::string &a : c.args) {
            trace += a + " ";
        }
        SCOPED_TRACE(trace);
        const Parsed p = parse(c.args);
        ASSERT_EQ(p.result, OptionResult::Run);
        EXPECT_STREQ(p.opt.device, c.device);
        EXPECT_EQ(p.opt.width, c.width);
        EXPECT_EQ(p.opt.height, c.height);
        EXPECT_EQ(p.opt.fps, c.fps);
        EXPECT_EQ(p.opt.format, c.format);
        EXPECT_EQ((int)p.opt.port, c.port);
        EXPECT_EQ(p.opt.background, c.background);
        // Compared whole, so any unexpected extra message fails the case.
        EXPECT_EQ(p.err, c.err);
        EXPECT_EQ(p.out, "");
    }
}

// Help goes to the error stream, the version to standard output. Calling rfind with position 0 and
// comparing with 0 tests for a prefix.
TEST(FrontEndOptions, HelpAndVersionEndAtOnceWithoutError) {
    const Parsed help = parse({"--help"});
    EXPECT_EQ(help.result, OptionResult::ExitOk);
    const std::string rule(66, '-');
    EXPECT_EQ(help.err.rfind(rule + "\nUsage: camrelay\n [-h | --help ]........: display this help\n", 0), 0u)
        << help.err;
    EXPECT_NE(help.err.find(" [-b | --background]...: fork to the background, daemon mode\n" + rule + "\n"),
              std::string::npos);

    // The device option after -v does not alter the outcome: the version still ends the run with
    // ExitOk.
    const Parsed version = parse({"-v", "-d", "/dev/video5"});
    EXPECT_EQ(version.result, OptionResult::ExitOk);
    // Compilation date and time differ from build to build, so only their labels are compared.
    EXPECT_EQ(version.out.rfind("camrelay Version: 1.1\nCompilation Date....: ", 0), 0u) << version.out;
    EXPECT_NE(version.out.find("\nCompilation Time....: "), std::string::npos);
    EXPECT_EQ(version.err, "");
}

// An unknown option, a missing argument or a stray word brings the usage text on the error stream.
// An unknown format differs: it has its own message on standard output and no usage text.
TEST(FrontEndOptions, MistakesEndWithAnError) {
    const struct {
        std::vector<std::string> args;
        const char *out;  // expected standard output
        bool usage_on_err;
    } cases[] = {
        {{"--bogus"}, "", true}, {{"-x"}, "", true},
        {{"-d"}, "", true},  // argument missing
        {{"--fps"}, "", true},   {{"-m", "rgb"}, "Unknown format specified. Aborting.\n", false},
        {{"stray"}, "", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0]);
        const Parsed p = parse(c.args);
        EXPECT_EQ(p.result, OptionResult::ExitError);
        EXPECT_EQ(p.out, c.out);
        EXPECT_EQ(p.err.find("Usage: camrelay") != std::string::npos, c.usage_on_err);
    }
}

}  // namespace
