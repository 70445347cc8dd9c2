// kldlptool: a folder of PNG layers goes through every format and comes back as PNGs.
#include "pngio.h"
#include "slicefile_testing.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

// An exit code of -1 means the tool did not finish normally. The tests expect only 0, 1 or 2, so a
// crash or a timeout cannot pass for an expected refusal.
struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

ToolRun tool(const QStringList &args) {
    QProcess process;
    // The arguments go to the program as a list, without a shell, so paths need no quoting.
    process.start(QStringLiteral(KLDLPTOOL), args);
    ToolRun run;
    // After 60 seconds, or after a crash, the result goes back with -1 and empty output, and the
    // caller's exit code check fails.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        return run;
    }
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    return run;
}

QString q(const std::string &s) {
    return QString::fromStdString(s);
}

// One byte per pixel, row data taken as it is: pixels must hold width * height values, since
// nothing here compares the sizes.
kldlptool::Picture gray(unsigned width, unsigned height, const Bytes &pixels) {
    kldlptool::Picture p;
    p.width = int(width);
    p.height = int(height);
    p.channels = 1;
    p.pixels.assign(pixels.begin(), pixels.end());
    return p;
}

}  // namespace

TEST(WritersTool, PngLayersRoundTripThroughEveryFormat) {
    TempFolder dir;
    const unsigned width = 48, height = 30, layers = 4;
    const std::string folder = dir.file("layers");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    std::string error;
    for (unsigned i = 0; i < layers; ++i) {
        // Four layers keep the number in the name to one digit, so sorting by name and by number
        // give the same order. Layer i must come back as picture i.
        ASSERT_TRUE(kldlptool::writePng(folder + "/layer" + std::to_string(i) + ".png",
                                        gray(width, height, patternImage(width, height, i)), error))
            << error;
    }
    // A single preview is enough for the tool, although the writer front ends are given three
    // pictures in their own tests.
    kldlptool::Picture preview;
    preview.width = 10;
    preview.height = 6;
    preview.channels = 3;
    Bytes rgb = patternPreview(10, 6, 1);
    preview.pixels.assign(rgb.begin(), rgb.end());
    ASSERT_TRUE(kldlptool::writePng(folder + "/preview0.png", preview, error)) << error;

    const std::string job = dir.file("job.txt");
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // tool started later sees the whole text. With 4 layers and a batchSize of 3, one batch is
    // full and the last layer is left for the end of the job.
    std::ofstream(job) << "# a small job\n"
                          "machineType = Tool-M\nmachineModel = Tool-M\nthickness = 0.05\n"
                          "exposure_time = 25\nfirst_exposure_time = 30\nfirst_layer_count = 2\n"
                          "lifting_speed = 3\nbatchSize = 3\nprintTime = 99\n"
                          "first_lift_distance = 5\nfirst_lift_speed = 2\n";

    // The loop variable is a std::string, so that the names can be joined with + and the
    // comparisons below compare text rather than pointers.
    for (const std::string suffix : {"ctb", "kldlpv4", "kldlp", "klline"}) {
        SCOPED_TRACE(suffix);
        const std::string file = dir.file("job." + suffix);
        const std::string out = dir.file("out-" + suffix);
        ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
        ToolRun w = tool({"write", q(folder), q(job), q(file)});
        ASSERT_EQ(w.exitCode, 0) << w.err;
        ToolRun x = tool({"extract", q(file), q(out)});
        ASSERT_EQ(x.exitCode, 0) << x.err;
        ToolRun info = tool({"info", q(file)});
        ASSERT_EQ(info.exitCode, 0) << info.err;
        EXPECT_NE(info.out.find("layerCount = 4"), std::string::npos) << info.out;
        // A line that starts with 3 and a tab is the row of the last layer, so the layer list is
        // complete as well as the count.
        EXPECT_NE(info.out.find("\n3\t"), std::string::npos) << info.out;

        for (unsigned i = 0; i < layers; ++i) {
            char name[32];
            // Extracted files carry a five-digit number from zero: layer 3 is layer_00003.png.
            std::snprintf(name, sizeof name, "/layer_%05u.png", i);
            kldlptool::Picture back;
            ASSERT_TRUE(kldlptool::readPng(out + name, 1, back, error)) << error;
            // The size is asserted before the pixel loop, which indexes the picture read back by
            // the length of the original.
            ASSERT_EQ(back.width, int(width));
            ASSERT_EQ(back.height, int(height));
            const Bytes original = patternImage(width, height, i);
            for (size_t p = 0; p < original.size(); ++p) {
                // What each format keeps of a gray pixel.
                uint8_t expected = quantizeGray(original[p]);
                // Grays up to 15 count as black here, and brighter ones are kept exactly: 15
                // becomes 0 and 16 stays 16. The quantized formats would make 16 into 17.
                if (suffix == "kldlp") {
                    expected = original[p] > 15 ? original[p] : 0;
                } else if (suffix == "klline") {
                    // Paths carry no gray, so whatever passes the same threshold comes back fully
                    // lit: 16 becomes 255.
                    expected = original[p] > 15 ? 255 : 0;
                }
                ASSERT_EQ(back.pixels[p], expected) << "layer " << i << " pixel " << p;
            }
        }
    }
}

TEST(WritersTool, BadInputIsRefused) {
    TempFolder dir;
    const std::string folder = dir.file("layers");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    std::string error;
    ASSERT_TRUE(kldlptool::writePng(folder + "/a.png", gray(4, 4, Bytes(16, 255)), error));
    const std::string job = dir.file("job.txt");

    struct Case {
        const char *name;
        const char *jobText;
        const char *out;
        int exitCode;
    };
    // Exit code 2 is for a command line the tool cannot use, such as an unknown suffix, and 1 for
    // a job that it understood but refuses. The last row has a complete job text, so that only the
    // missing folder can be the cause.
    const Case cases[] = {
        {"unknown suffix", "", "x.png", 2},
        {"unknown key", "colour = red\n", "x.ctb", 1},
        {"value out of range", "exposure_time = 40000\n", "x.ctb", 1},
        {"not a number", "thickness = thin\n", "x.kldlp", 1},
        {"no equals sign", "thickness\n", "x.kldlp", 1},
        {"output folder missing",
         "exposure_time = 25\nfirst_exposure_time = 30\nfirst_layer_count = 2\nfirst_lift_distance = 5\n"
         "first_lift_speed = 2\n",
         "missing/x.ctb", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Opening the stream truncates the file, so no line of the previous case is left in the
        // job.
        std::ofstream(job) << c.jobText;
        ToolRun run = tool({"write", q(folder), q(job), q(dir.file(c.out))});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_NE(run.err.find("error"), std::string::npos);
        struct stat st;
        // A refusal must leave nothing at the output path, not even an empty file.
        EXPECT_NE(::stat(dir.file(c.out).c_str(), &st), 0);
    }
    EXPECT_EQ(tool({"info", q(dir.file("none.ctb"))}).exitCode, 1);
    EXPECT_EQ(tool({}).exitCode, 2);
}

// A newcomer's mistakes: each refusal exits non-zero, writes nothing, and its message names the key, its unit
// and the values it takes.
TEST(WritersTool, RefusalsNameKeyUnitAndRange) {
    TempFolder dir;
    const std::string folder = dir.file("layers");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    std::string error;
    ASSERT_TRUE(kldlptool::writePng(folder + "/a.png", gray(4, 4, Bytes(16, 255)), error));
    const std::string job = dir.file("job.txt");
    const std::string out = dir.file("x.kldlpv4");
    const std::string machines = dir.file("machines.ini");
    // M1 has a resolution but no PixelX, which the sample command needs; one of the rows below
    // depends on that gap.
    std::ofstream(machines) << "[M1]\nOriginalResolutionX=40\nOriginalResolutionY=20\n";
    // The smallest job text the tool accepts: five required keys. The cases add one bad line to it
    // or take one line away, so each has a single cause for its refusal.
    const std::string complete = "exposure_time = 25\nfirst_exposure_time = 30\nfirst_layer_count = 2\n"
                                 "first_lift_distance = 5\nfirst_lift_speed = 2\n";
    // The whole file less one line.
    auto without = [&](const std::string &key) {
        std::string text;
        std::istringstream lines(complete);
        for (std::string line; std::getline(lines, line);) {
            // The match is tied to the start of the line, so leaving out exposure_time keeps
            // first_exposure_time, and the space after the key stops it from matching a longer
            // key.
            if (line.rfind(key + " ", 0) != 0) {
                text += line + "\n";
            }
        }
        return text;
    };

    struct Case {
        std::string name;
        QStringList args;  // empty: write with jobText
        std::string jobText;
        int exitCode;
        std::vector<std::string> said;  // on stderr
    };
    // Rows that append to the complete text give a key a second time, so the refusal has to come
    // from the later line. The texts looked for are the key, its unit and its range, not the whole
    // message.
    const Case cases[] = {
        {"no arguments", {"-"}, "", 2, {"usage:", "exposure_time", "tenths of a second", "first_lift_speed"}},
        {"unknown command", {"draw", "x"}, "", 2, {"usage:"}},
        {"sample of an unknown machine", {"sample", q(machines), q(out), "--machine", "M9"}, "", 1, {"no machine M9"}},
        {"sample of a machine without pixel size", {"sample", q(machines), q(out), "--machine", "M1"}, "", 1,
         {"M1 has no PixelX"}},
        {"fractional whole-number key", {}, complete + "exposure_time = 2.5\n", 1,
         {"\"2.5\"", "exposure_time", "tenths of a second", "whole number from 1 to 32767"}},
        {"zero exposure", {}, complete + "exposure_time = 0\n", 1, {"exposure_time", "from 1 to 32767"}},
        {"fractional bottom exposure", {}, complete + "first_exposure_time = 2.5\n", 1,
         {"first_exposure_time", "seconds", "from 1 to 32767"}},
        {"PWM above full", {}, complete + "brightnessPVM = 256\n", 1, {"brightnessPVM", "from 0 to 255"}},
        {"zero layer height", {}, complete + "thickness = 0\n", 1, {"thickness", "mm", "from 0.001 to 10"}},
        {"no exposure", {}, without("exposure_time"), 1, {"exposure_time", "tenths of a second", "from 1 to 32767"}},
        {"no bottom exposure", {}, without("first_exposure_time"), 1, {"first_exposure_time", "seconds"}},
        {"no bottom layers", {}, without("first_layer_count"), 1, {"first_layer_count", "layers"}},
        {"no bottom lift", {}, without("first_lift_distance"), 1, {"first_lift_distance", "mm", "from 1 to 32767"}},
        {"no bottom lift speed", {}, without("first_lift_speed"), 1, {"first_lift_speed", "mm/s"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(job) << c.jobText;
        QStringList args = c.args;
        // An empty list already means a write job, so a lone dash stands for running the tool with
        // no arguments.
        if (args == QStringList{"-"}) {
            args.clear();
        } else if (args.isEmpty()) {
            args = QStringList{"write", q(folder), q(job), q(out)};
        }
        ToolRun run = tool(args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        for (const std::string &text : c.said) {
            EXPECT_NE(run.err.find(text), std::string::npos) << text << " not in: " << run.err;
        }
        struct stat st;
        // The cases share one output path and it never exists beforehand, so a file found here was
        // written by a refused run.
        EXPECT_NE(::stat(out.c_str(), &st), 0) << "a refused file was written";
    }
    // The same file with every required key prints.
    std::ofstream(job) << complete;
    // Shows that the complete text is accepted as it stands, so the refusals above come from the
    // one line that was changed.
    ToolRun ok = tool({"write", q(folder), q(job), q(out)});
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
}

// The sample for any layer count (the long print of the long-run checks): every layer the same letter T, the
// count in the header, the layers made thinner when the stack would not fit the machine's height less its
// rise; a count the writer cannot hold, or an unknown option, gets the usage.
TEST(WritersTool, SampleOfAnyLayerCount) {
    TempFolder dir;
    const std::string machines = dir.file("machines.ini");
    // The usable height is 110 less the rise of 10, which is 100. At 0.05 that holds exactly 2000
    // layers; 3000 layers get 100 / 3000, cut to 0.033, for a stack of 99.
    std::ofstream(machines) << "[M2]\nOriginalResolutionX=60\nOriginalResolutionY=40\nPixelX=1\nPixelY=1\n"
                               "LevelHeight=110\nMaxRiseHeight=10\nLayerThickness=0.05\nPrintExposure=25\n"
                               "MinInitExposure=10\nPrintHeight=6\nEleSpeed=3\nDelayLight=1\n";
    const std::string out = dir.file("t.kldlpv4");
    // The height is text because it is compared with the printed output. For rows that exit with
    // 2, layers and height are not used. The first row gives no count and gets 20 layers, and
    // 65536 is the first count past 16 bits.
    struct Case {
        QStringList options;
        int exitCode;
        int layers;          // in the file written
        std::string height;  // its layer height
    } cases[] = {
        {{}, 0, 20, "0.05"},
        {{"--layers", "7"}, 0, 7, "0.05"},
        {{"--layers", "1", "--machine", "M2"}, 0, 1, "0.05"},
        {{"--layers", "2000"}, 0, 2000, "0.05"},
        {{"--layers", "3000"}, 0, 3000, "0.033"},
        {{"--layers", "0"}, 2, 0, ""},
        {{"--layers", "65536"}, 2, 0, ""},
        {{"--layers", "x"}, 2, 0, ""},
        {{"--layers"}, 2, 0, ""},
        {{"--count", "3"}, 2, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options.join(' ').toStdString());
        ::unlink(out.c_str());
        // The case's options come after --machine M2, so the row that names the machine itself
        // gives that option twice, with the same value.
        ToolRun run = tool(QStringList{"sample", q(machines), q(out), "--machine", "M2"} + c.options);
        ASSERT_EQ(run.exitCode, c.exitCode) << run.err;
        if (c.exitCode != 0) {
            EXPECT_NE(run.err.find("usage:"), std::string::npos);
            continue;
        }
        ToolRun info = tool({"info", q(out)});
        // The newline in the searched text matters: without it a count of 20 would also be found
        // in 2000.
        EXPECT_NE(info.out.find("layerCount = " + std::to_string(c.layers) + "\n"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("layerHeight = " + c.height + "\n"), std::string::npos) << info.out;
        // The long samples are checked by their header values only; extracting them would write
        // thousands of pictures.
        if (c.layers > 20) {
            continue;
        }
        // The folder is named after the count, and the counts that get here, 20, 7 and 1, differ,
        // so mkdir does not meet an existing folder.
        const std::string layers = dir.file("layers" + std::to_string(c.layers));
        ASSERT_EQ(::mkdir(layers.c_str(), 0755), 0);
        ASSERT_EQ(tool({"extract", q(out), q(layers)}).exitCode, 0);
        std::string error;
        kldlptool::Picture first, last;
        ASSERT_TRUE(kldlptool::readPng(layers + "/layer_00000.png", 1, first, error)) << error;
        // Five digits, base 10, padded with zeros: for 7 layers the last index is 6 and the name
        // is layer_00006.png.
        const std::string lastName = QString("/layer_%1.png").arg(c.layers - 1, 5, 10, QChar('0')).toStdString();
        ASSERT_TRUE(kldlptool::readPng(layers + lastName, 1, last, error)) << error;
        EXPECT_EQ(first.pixels, last.pixels);
        // Two blank layers would be equal as well, so at least one fully lit pixel is required.
        EXPECT_NE(std::count(first.pixels.begin(), first.pixels.end(), 255), 0) << "no letter on the layer";
    }
    // More layers than even the thinnest layer fits.
    std::ofstream(machines, std::ios::app) << "[M3]\nOriginalResolutionX=60\nOriginalResolutionY=40\nPixelX=1\n"
                                              "PixelY=1\nLevelHeight=10\nLayerThickness=0.05\nPrintExposure=25\n"
                                              "MinInitExposure=10\nPrintHeight=6\nEleSpeed=3\nDelayLight=1\n";
    // 20000 layers in a height of 10 would be 0.0005 each, below the smallest thickness of 0.001.
    // The count itself fits 16 bits, so the answer is exit code 1 with a reason and not the usage.
    ToolRun tall = tool({"sample", q(machines), q(out), "--machine", "M3", "--layers", "20000"});
    EXPECT_EQ(tall.exitCode, 1);
    EXPECT_NE(tall.err.find("do not fit"), std::string::npos) << tall.err;
}
