/*
 * Writes layered print files for a resin printer from PNG pictures and reads such files back as
 * text or pictures. run() picks the command: write and sample both end in writeLayers(), while
 * info and extract choose a reader by file suffix. Settings reach the writer as "key = value"
 * text, which applyJob() looks up in keyTable(), checks with inRange() and hands to the key's
 * setter. writeLayers() needs the settings applied beforehand. The commands return 0 when done, 1
 * for bad input or a failed read or write, and 2 for an unsupported suffix or wrong usage.
 */
#include "kldlptool.h"

#include "ctb/ctbread.h"
#include "kldlp/kldlpread.h"
#include "kldlp/whitedata.h"
#include "kldlpv4/kldlpv4read.h"
#include "pngio.h"
#include "writers/dlpwriter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <limits>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>

namespace fs = std::filesystem;

namespace kldlptool {

namespace {

// ---------------------------------------------------------------------------------------- parameter file

std::string trim(const std::string &s) {
    const auto begin = s.find_first_not_of(" \t\r\n");
    // Text made of blanks alone has no first character to start from, so it becomes an empty
    // string; applyJob() relies on this to skip blank lines.
    if (begin == std::string::npos) {
        return std::string();
    }
    const auto end = s.find_last_not_of(" \t\r\n");
    return s.substr(begin, end - begin + 1);
}

// Accepts base 10 text whose number lies within [low, high], both ends included. On failure value
// keeps what it held, so a caller's default survives a refused argument.
bool toInteger(const std::string &text, long long low, long long high, long long &value) {
    if (text.empty()) {
        return false;
    }
    // strtoll sets errno on overflow but does not clear it on success, so a leftover error from an
    // earlier call would otherwise refuse a good number.
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // The end pointer must reach the terminating zero, so "12mm" and "2.5" are refused instead of
    // being read as 12 and 2.
    if (errno != 0 || *end != '\0' || v < low || v > high) {
        return false;
    }
    value = v;
    return true;
}

bool toReal(const std::string &text, double &value) {
    if (text.empty()) {
        return false;
    }
    errno = 0;
    char *end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // strtod also accepts words such as "inf" and "nan"; the finite test turns them away, so later
    // range and size calculations start from an ordinary number.
    if (errno != 0 || *end != '\0' || !std::isfinite(v)) {
        return false;
    }
    value = v;
    return true;
}

// How a key's value is read: a whole number or a decimal number within [low, high], or any text.
struct Range {
    // Text ignores low and high. Whole differs from Decimal in the parser used, so "2.5" fails for
    // a Whole key even when 2.5 lies between the limits.
    enum Kind { Whole, Decimal, Text } kind;
    double low;
    double high;
};

using Setter = std::function<void(kldlp::DLPWriter &, int &, const std::string &)>;

struct Key {
    std::string name;
    // Shown in the usage text and in error messages; no conversion is based on it.
    std::string unit;
    Range range;
    std::string byDefault;  // as the writer starts; "required" when the file check refuses the start value
    // Stores the text in the writer or in the batch size without checking it. inRange() must have
    // accepted the same text first, because std::stoll throws on text that is not a number and the
    // casts to narrower types would change a value that does not fit.
    Setter set;
};

// The limits are doubles because Range serves whole and decimal keys alike. The integer limits
// here have at most 32 bits, which a double holds exactly, so the comparison at the edges is
// exact.
constexpr double int16High = std::numeric_limits<short>::max();
constexpr double int16Low = std::numeric_limits<short>::min();
constexpr double int32High = std::numeric_limits<int>::max();
constexpr double int32Low = std::numeric_limits<int>::min();
constexpr double uint32High = 4294967295.0;
// Also acts as the mark for "no limit": rangeText() compares against exactly this value and its
// negative to leave the limits out of the message.
constexpr double unbounded = std::numeric_limits<double>::max();

std::string decimal(double v) {
    std::ostringstream s;
    // With the stream's default of 6 digits 4294967295 would print as 4.29497e+09; 12 digits keep
    // the largest limit readable and still print 0.033 without a tail of rounding digits.
    s << std::setprecision(12) << v;
    return s.str();
}

// Builds the wording for usage and error messages, for example "a whole number from 1 to 32767"
// for a positive short.
std::string rangeText(const Range &r) {
    if (r.kind == Range::Text) {
        return "any text";
    }
    const std::string kind = r.kind == Range::Whole ? "a whole number" : "a number";
    if (r.low == -unbounded && r.high == unbounded) {
        return kind;
    }
    return kind + " from " + decimal(r.low) + " to " + decimal(r.high);
}

// Parses by kind first and compares afterwards, both limits included. For Text it returns true at
// once and leaves value untouched, so value means something only for the numeric kinds.
bool inRange(const Range &r, const std::string &text, double &value) {
    if (r.kind == Range::Text) {
        return true;
    }
    if (r.kind == Range::Whole) {
        long long v;
        // Parsing takes the full long long range so that the limits are tested in one place below.
        // Rounding very large numbers to double does no harm, as they lie far outside the 32-bit
        // limits of the table.
        if (!toInteger(text, std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max(), v)) {
            return false;
        }
        value = static_cast<double>(v);
    } else if (!toReal(text, value)) {
        return false;
    }
    return value >= r.low && value <= r.high;
}

// Binds a pointer to member, so one function serves each short setting. The cast cannot lose
// digits as long as the key's range stays within 0 to 32767, as it does for the rows that use it.
Setter shortField(short kldlp::DlpParameters::*member) {
    return [member](kldlp::DLPWriter &w, int &, const std::string &text) {
        w.m_Param.fileStructure.m_Parameters.*member = static_cast<short>(std::stoll(text));
    };
}

// Keeps the number as the text that was typed, since these fields are strings: "0.050" stays
// "0.050". The range check still reads it as a number beforehand.
Setter numberText(std::string kldlp::DlpParameters::*member) {
    return [member](kldlp::DLPWriter &w, int &, const std::string &text) {
        w.m_Param.fileStructure.m_Parameters.*member = text;
    };
}

template <typename T>
Setter integer(T kldlp::DLPParam::*member) {
    // The range in the key's row has to fit the type T of the member; a wider range would let the
    // cast change the value without an error.
    return [member](kldlp::DLPWriter &w, int &, const std::string &text) {
        w.m_Param.*member = static_cast<T>(std::stoll(text));
    };
}

template <typename T>
Setter real(T kldlp::DLPParam::*member) {
    return [member](kldlp::DLPWriter &w, int &, const std::string &text) {
        w.m_Param.*member = static_cast<T>(std::strtod(text.c_str(), nullptr));
    };
}

// Every key of a parameter file with its unit, accepted values and the value the writer starts from.
const std::vector<Key> &keyTable() {
    using P = kldlp::DlpParameters;
    using D = kldlp::DLPParam;
    // These ranges are shared by several rows. The "required" rows start at 1, which matches the
    // greater-than-zero tests in refusedByPrinter(); the optional counts may be 0.
    const Range text{Range::Text, 0, 0};
    const Range anyNumber{Range::Decimal, -unbounded, unbounded};
    const Range shortCount{Range::Whole, 0, int16High};
    const Range positiveShort{Range::Whole, 1, int16High};
    // Built on the first call and kept for the life of the program, so pointers from findKey()
    // stay valid. The row order is also the order of jobKeys() and of the usage text. The default
    // column is text for the reader and sets nothing: the 0.05 thickness comes from writeFile()
    // and the platform defaults from writeLayers().
    static const std::vector<Key> table = {
        {"thickness", "mm", {Range::Decimal, 0.001, 10}, "0.05", numberText(&P::m_Thickness)},
        {"exposure_time", "tenths of a second (25 = 2.5 s)", positiveShort, "required", shortField(&P::m_ExposureTime)},
        {"first_exposure_time", "seconds", positiveShort, "required", shortField(&P::m_FirstExposureTime)},
        {"first_layer_count", "layers", positiveShort, "required", shortField(&P::m_FirstLayerCount)},
        {"first_lift_distance", "mm", positiveShort, "required", shortField(&P::m_FirstLiftDistance)},
        {"first_lift_speed", "mm/s", positiveShort, "required", shortField(&P::m_FirstLiftSpeed)},
        {"lifting_distance", "mm", shortCount, "0", shortField(&P::m_LiftingDistance)},
        {"lifting_speed", "mm/s", shortCount, "0", shortField(&P::m_LiftingSpeed)},
        {"retract_speed", "mm/s", shortCount, "0", shortField(&P::m_RetractSpeed)},
        {"light_off_delay", "seconds", shortCount, "0", shortField(&P::m_LightOffDelay)},
        {"firstBrightnessPVM", "light PWM of the bottom layers (255 = full)", {Range::Whole, 0, 255}, "255",
         shortField(&P::m_FirstBrightnessPVM)},
        {"brightnessPVM", "light PWM (255 = full)", {Range::Whole, 0, 255}, "255", shortField(&P::m_BrightnessPVM)},
        {"platformX", "mm", anyNumber, "bedSizeX", numberText(&P::m_PlatformX)},
        {"platformY", "mm", anyNumber, "bedSizeY", numberText(&P::m_PlatformY)},
        {"bedSizeX", "mm", anyNumber, "300", real(&D::bedSizeX)},
        {"bedSizeY", "mm", anyNumber, "300", real(&D::bedSizeY)},
        {"bedSizeZ", "mm", anyNumber, "300", real(&D::bedSizeZ)},
        {"volume", "ml", anyNumber, "0", real(&D::volume)},
        {"weight", "g", anyNumber, "0", real(&D::weight)},
        {"printTime", "seconds", {Range::Whole, 0, uint32High}, "0", integer(&D::printTime)},
        {"machineType", "name", text, "(empty)", [](kldlp::DLPWriter &w, int &, const std::string &t) { w.m_MachineType = t; }},
        {"machineModel", "name", text, "(empty)",
         [](kldlp::DLPWriter &w, int &, const std::string &t) { w.m_Param.machineModel = t; }},
        {"batchSize", "layers", {Range::Whole, int32Low, int32High}, "1",
         [](kldlp::DLPWriter &, int &batch, const std::string &t) { batch = static_cast<int>(std::stoll(t)); }},
        {"versionCode", "code", {Range::Whole, 0, 0xFFFF}, "0",
         [](kldlp::DLPWriter &w, int &, const std::string &t) {
             w.m_Param.fileStructure.m_V2Header.m_VersionCode = static_cast<unsigned short>(std::stoll(t));
         }},
        {"enableAntiAliasing", "flag", {Range::Whole, -128, 127}, "0",
         [](kldlp::DLPWriter &w, int &, const std::string &t) {
             w.m_Param.fileStructure.m_SliceBasicParameters.m_EnableAntiAliasing = static_cast<signed char>(std::stoll(t));
         }},
        {"layerDataType", "code", {Range::Whole, 0, uint32High}, "0", integer(&D::layerDataType)},
        {"printParamTail", "code", {Range::Whole, 0, uint32High}, "0", integer(&D::printParamTail)},
        {"cushionHeight", "mm", anyNumber, "0", real(&D::cushionHeight)},
        {"cushionSpeed", "as stored", {Range::Whole, int32Low, int32High}, "0", integer(&D::cushionSpeed)},
        {"cushionDelay", "as stored", {Range::Whole, int32Low, int32High}, "0", integer(&D::cushionDelay)},
        {"zThrough", "code", {Range::Whole, int16Low, int16High}, "0", integer(&D::zThrough)},
        {"enableAliasing", "flag", {Range::Whole, int16Low, int16High}, "0", integer(&D::enableAliasing)},
        {"minGray", "gray level", {Range::Whole, int16Low, int16High}, "0", integer(&D::minGray)},
        {"maxGray", "gray level", {Range::Whole, int16Low, int16High}, "0", integer(&D::maxGray)},
    };
    return table;
}

const Key *findKey(const std::string &name) {
    // Names are compared exactly, including case, so "platformx" is not found. The result is null
    // for an unknown name.
    for (const Key &key : keyTable()) {
        if (key.name == name) {
            return &key;
        }
    }
    return nullptr;
}

std::string describe(const Key &key) {
    return key.name + " (" + key.unit + ", " + rangeText(key.range) + ")";
}

// What the printer's file check refuses, caught before a file is written: the key to set, or empty.
std::string refusedByPrinter(const kldlp::DLPWriter &writer) {
    const kldlp::DlpParameters &p = writer.m_Param.fileStructure.m_Parameters;
    // The names must match rows of keyTable(), because writeLayers() looks the returned name up
    // and uses the row without a null test. The first failing entry in this order is the one
    // reported, so a user with several gaps learns of them one run at a time.
    const std::pair<const char *, bool> required[] = {
        {"thickness", p.parseThickness() > 0},
        {"exposure_time", p.m_ExposureTime > 0},
        {"first_exposure_time", p.m_FirstExposureTime > 0},
        {"first_layer_count", p.m_FirstLayerCount > 0},
        {"first_lift_distance", p.m_FirstLiftDistance > 0},
        {"first_lift_speed", p.m_FirstLiftSpeed > 0},
    };
    for (const auto &r : required) {
        if (!r.second) {
            return r.first;
        }
    }
    return std::string();
}

// ---------------------------------------------------------------------------------------------- pictures

std::string lower(std::string s) {
    // The parameter is an unsigned char because std::tolower is undefined for negative values,
    // which bytes above 127 would be where char is signed.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Layer PNGs of a folder in name order.
bool layerFiles(const std::string &folder, std::vector<fs::path> &files, std::string &error) {
    // A folder that cannot be opened is reported through the error code. An empty folder is not an
    // error here; writeFile() tests for that itself.
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        error = folder + ": " + ec.message();
        return false;
    }
    for (const auto &entry : it) {
        const std::string name = entry.path().filename().string();
        // The suffix is compared without regard to case, so "A.PNG" counts. rfind with position 0
        // tests for a prefix: names beginning with a lowercase "preview" are left out, since
        // writeFile() picks up the preview pictures separately.
        if (entry.is_regular_file(ec) && lower(entry.path().extension().string()) == ".png" &&
            name.rfind("preview", 0) != 0) {
            files.push_back(entry.path());
        }
    }
    // The order is that of the path text and decides the layer number. "layer_10.png" sorts before
    // "layer_9.png", so numbered names need leading zeros to print in the right order.
    std::sort(files.begin(), files.end());
    return true;
}

kldlp::KLdlpImage toImage(const Picture &picture) {
    kldlp::KLdlpImage image;
    image.width = picture.width;
    image.height = picture.height;
    image.dataSize = static_cast<int>(picture.pixels.size());
    // The pixels are copied into a shared buffer, so the image stays valid after the Picture is
    // gone. dataSize counts bytes over all channels, for example 160 * 100 * 3 = 48000 for a
    // sample preview.
    image.data = std::make_shared<std::vector<unsigned char>>(picture.pixels);
    return image;
}

// One two-point path per vertical run of lit pixels.
std::vector<std::vector<kldlp::Vec3i>> runPaths(const Picture &layer) {
    std::vector<kldlp::WhiteData> runs;
    kldlp::imageGray2VecWhiteData(layer.pixels.data(), layer.width, layer.height, runs, false);
    std::vector<std::vector<kldlp::Vec3i>> paths;
    paths.reserve(runs.size());
    for (const auto &run : runs) {
        // A run lies in one column, so both points share the x of its start. The run's gray level
        // has no place in a path and is dropped, and z is set to 0.
        const int x = static_cast<int>(run.m_StartPoint.x);
        paths.push_back({kldlp::Vec3i(x, static_cast<int>(run.m_StartPoint.y), 0),
                         kldlp::Vec3i(x, static_cast<int>(run.m_EndPoint.y), 0)});
    }
    return paths;
}

long long litPixels(const Picture &layer) {
    // Each pixel that is not black counts as one whole pixel whatever its gray, so a soft edge
    // adds as much to the area as full light.
    return std::count_if(layer.pixels.begin(), layer.pixels.end(), [](unsigned char g) { return g != 0; });
}

// None stands for an unsupported suffix. Klv2 and Line are read by the same reader class but hold
// their layers as runs and as paths.
enum class Format { None, Ctb, Klv4, Klv2, Line };

// Only the name decides; the content is not looked at. A ".kldlpv4" name does not end in ".kldlp",
// so the tests do not overlap.
Format formatOf(const std::string &file) {
    if (kldlp::endsWith(file, ".kldlpv4")) {
        return Format::Klv4;
    }
    if (kldlp::endsWith(file, ".kldlp")) {
        return Format::Klv2;
    }
    if (kldlp::endsWith(file, ".klline")) {
        return Format::Line;
    }
    if (kldlp::endsWith(file, ".ctb")) {
        return Format::Ctb;
    }
    return Format::None;
}

// Draws a segment of 255 pixels, clipped to the picture.
void drawSegment(Picture &picture, const kldlp::Vec3i &a, const kldlp::Vec3i &b) {
    // 64-bit values keep the differences and the doubled error from overflowing when the ends are
    // far apart int coordinates.
    long long x0 = a.x, y0 = a.y;
    const long long x1 = b.x, y1 = b.y;
    // Bresenham's line with one error term for all directions: dx is positive, dy negative. From
    // (0,0) to (2,1) dx is 2, dy is -1 and e starts at 1; e2 = 2 passes both tests and moves to
    // (1,1), then e2 = 4 passes the first alone and moves to (2,1).
    const long long dx = std::llabs(x1 - x0), dy = -std::llabs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    long long e = dx + dy;
    for (;;) {
        // Clipping is done pixel by pixel while the walk goes on outside the picture, so the
        // visible part of a line keeps its exact course.
        if (x0 >= 0 && y0 >= 0 && x0 < picture.width && y0 < picture.height) {
            picture.pixels[static_cast<size_t>(y0) * picture.width + static_cast<size_t>(x0)] = 255;
        }
        // The test comes after drawing, so the end pixel is lit and a segment whose ends coincide
        // still leaves one pixel.
        if (x0 == x1 && y0 == y1) {
            break;
        }
        const long long e2 = 2 * e;
        if (e2 >= dy) {
            e += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            e += dx;
            y0 += sy;
        }
    }
}

Picture blank(int width, int height) {
    Picture p;
    p.width = width;
    p.height = height;
    p.channels = 1;
    // One byte per pixel, black. The width is widened before the multiplication so that a large
    // picture does not overflow int.
    p.pixels.assign(static_cast<size_t>(width) * height, 0);
    return p;
}

bool saveLayer(const std::string &folder, size_t index, const Picture &picture, std::ostream &err) {
    char name[32];
    // Index 7 becomes "layer_00007.png". Up to index 99999 the leading zeros make name order equal
    // layer order, so the folder can be fed back to the write command.
    std::snprintf(name, sizeof name, "layer_%05zu.png", index);
    std::string error;
    if (!writePng((fs::path(folder) / name).string(), picture, error)) {
        err << "error: " << error << "\n";
        return false;
    }
    return true;
}

}  // namespace

const std::vector<std::string> &jobKeys() {
    // The list is made once from keyTable(), so a new row appears here without further change.
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        for (const Key &key : keyTable()) {
            k.push_back(key.name);
        }
        return k;
    }();
    return keys;
}

namespace {

// Applies the settings line by line. On an error it returns false with path and line number, but
// the lines before it have already changed the writer, so the caller has to give that writer up. A
// key given twice takes the later value.
bool applyJob(std::istream &in, const std::string &path, kldlp::DLPWriter &writer, int &batchSize,
              std::string &error) {
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // The comment is cut before the line is split, so a value cannot contain "#".
        // "exposure_time = 25 # 2.5 s" leaves the name "exposure_time" and the value "25".
        const auto hash = line.find('#');
        if (hash != std::string::npos) {
            line.resize(hash);
        }
        line = trim(line);
        if (line.empty()) {
            continue;
        }
        // The split is at the first "=", so a text value may hold more of them: "machineType =
        // A=B" stores "A=B".
        const auto eq = line.find('=');
        if (eq == std::string::npos) {
            error = path + ":" + std::to_string(number) + ": expected key = value";
            return false;
        }
        const std::string name = trim(line.substr(0, eq));
        const std::string value = trim(line.substr(eq + 1));
        const Key *entry = findKey(name);
        if (!entry) {
            error = path + ":" + std::to_string(number) + ": unknown key " + name;
            return false;
        }
        // The number serves the check alone. The setter gets the text again, because some fields
        // store it as typed and others need an integer conversion.
        double parsed = 0;
        if (!inRange(entry->range, value, parsed)) {
            error = path + ":" + std::to_string(number) + ": bad value \"" + value + "\" for " + describe(*entry);
            return false;
        }
        entry->set(writer, batchSize, value);
    }
    return true;
}

// Writes the layers and previews with the parameters already applied; jobName names where they came from.
// A picture may stand for several layers.
int writeLayers(kldlp::DLPWriter &writer, const std::vector<const Picture *> &layers,
                std::vector<kldlp::KLdlpImage> previews, int batchSize, const std::string &jobName,
                const std::string &outFile, std::ostream &out, std::ostream &err);

}  // namespace

bool applyJobFile(const std::string &path, kldlp::DLPWriter &writer, int &batchSize, std::string &error) {
    std::ifstream in(path);
    if (!in) {
        error = path + ": cannot open";
        return false;
    }
    return applyJob(in, path, writer, batchSize, error);
}

int writeFile(const std::string &layerFolder, const std::string &jobFile, const std::string &outFile,
              std::ostream &out, std::ostream &err) {
    // The writer is created first, so a wrong suffix ends the command before any picture is
    // decoded.
    std::unique_ptr<kldlp::DLPWriter> writer(kldlp::createDLPWriter(outFile));
    if (!writer) {
        err << "error: " << outFile << ": unsupported suffix (.ctb, .kldlpv4, .kldlp, .klline)\n";
        return 2;
    }
    std::string error;
    std::vector<fs::path> files;
    if (!layerFiles(layerFolder, files, error)) {
        err << "error: " << error << "\n";
        return 1;
    }
    if (files.empty()) {
        err << "error: " << layerFolder << ": no PNG layers\n";
        return 1;
    }
    int batchSize = 1;
    // Set before the parameter file is applied, so that a thickness line there replaces it.
    writer->m_Param.fileStructure.m_Parameters.m_Thickness = "0.05";
    if (!applyJobFile(jobFile, *writer, batchSize, error)) {
        err << "error: " << error << "\n";
        return 1;
    }
    // Tested before decoding, as the loop below keeps all pictures in memory at once. The limit
    // also applies to the layer number that writeLayers() passes on as an int.
    if (files.size() > static_cast<size_t>(kldlp::DLPWriter::MaxLayerCount)) {
        err << "error: " << files.size() << " layers, at most " << kldlp::DLPWriter::MaxLayerCount << "\n";
        return 1;
    }
    std::vector<Picture> layers(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        if (!readPng(files[i].string(), 1, layers[i], error)) {
            err << "error: " << error << "\n";
            return 1;
        }
        // writeLayers() takes the resolution from the first layer alone, so the others must match
        // it. 65535 is the largest size that fits the 16-bit resolution fields of the headers.
        if (layers[i].width != layers[0].width || layers[i].height != layers[0].height || layers[i].width > 0xFFFF ||
            layers[i].height > 0xFFFF) {
            err << "error: " << files[i].string() << ": size differs from the first layer or exceeds 65535\n";
            return 1;
        }
    }
    std::vector<kldlp::KLdlpImage> previews;
    for (int i = 0; i < 3; ++i) {
        const fs::path path = fs::path(layerFolder) / ("preview" + std::to_string(i) + ".png");
        Picture picture;
        std::error_code ec;
        // A path that cannot be examined counts as missing, because the error code form of
        // exists() returns false then. A preview that is there but cannot be read stops the
        // command instead.
        if (fs::exists(path, ec)) {
            if (!readPng(path.string(), 3, picture, error)) {
                err << "error: " << error << "\n";
                return 1;
            }
        } else {
            // A missing preview becomes a small black RGB picture, so the writer is given three
            // images in any case, with index 0 to 2 in place.
            picture.width = picture.height = 16;
            picture.channels = 3;
            picture.pixels.assign(16 * 16 * 3, 0);
        }
        previews.push_back(toImage(picture));
    }

    // The pointers refer to elements of layers, which must not grow or shrink from here on.
    // Passing pointers lets writeSample() use one picture for many layers.
    std::vector<const Picture *> each;
    for (const Picture &layer : layers) {
        each.push_back(&layer);
    }
    return writeLayers(*writer, each, previews, batchSize, jobFile, outFile, out, err);
}

namespace {

int writeLayers(kldlp::DLPWriter &writer, const std::vector<const Picture *> &layers,
                std::vector<kldlp::KLdlpImage> previews, int batchSize, const std::string &jobName,
                const std::string &outFile, std::ostream &out, std::ostream &err) {
    // Checked after the settings are applied and before start(), so a missing value is reported by
    // its key name and no writing has begun.
    const std::string unset = refusedByPrinter(writer);
    if (!unset.empty()) {
        err << "error: the printer refuses a file without " << describe(*findKey(unset)) << "; set it in " << jobName
            << "\n";
        return 1;
    }
    // kldlp readers refuse empty platform texts: the build plate defaults to the bed size.
    kldlp::DlpParameters &parameters = writer.m_Param.fileStructure.m_Parameters;
    char text[64];
    // An explicit platform size is kept; an empty one is filled from the bed size, so 300 becomes
    // "300.000000". This has to wait until the settings are applied, since bedSizeX may come later
    // in the file than platformX.
    if (parameters.m_PlatformX.empty()) {
        std::snprintf(text, sizeof text, "%f", writer.m_Param.bedSizeX);
        parameters.m_PlatformX = text;
    }
    if (parameters.m_PlatformY.empty()) {
        std::snprintf(text, sizeof text, "%f", writer.m_Param.bedSizeY);
        parameters.m_PlatformY = text;
    }

    const bool line = formatOf(outFile) == Format::Line;
    writer.m_FilePath = outFile;
    writer.m_LayerCount = static_cast<int>(layers.size());
    writer.m_Param.resolutionX = static_cast<unsigned int>(layers[0]->width);
    writer.m_Param.resolutionY = static_cast<unsigned int>(layers[0]->height);
    // The kldlp headers carry the resolution themselves; the front end does not copy it there.
    for (kldlp::DlpV2Header *header : {static_cast<kldlp::DlpV2Header *>(&writer.m_Param.fileStructure.m_V2Header),
                                       static_cast<kldlp::DlpV2Header *>(&writer.m_Param.fileStructure.m_LineHeader)}) {
        // Both headers are filled whatever the output format. The casts keep the value because
        // writeFile() and writeSample() refuse sizes above 65535.
        header->m_ResolutionX = static_cast<unsigned short>(layers[0]->width);
        header->m_ResolutionY = static_cast<unsigned short>(layers[0]->height);
    }
    writer.start();
    writer.setPreImage(previews);
    // The layer's exposed area goes to the file in square micrometres: the printer counts the resin of a
    // layer as area / 1000 / 1000 (square millimetres) times the layer height / 1000 (millilitres).
    const double pixelSquareUm = writer.m_Param.bedSizeX / layers[0]->width * 1000.0 *
                                 (writer.m_Param.bedSizeY / layers[0]->height * 1000.0);
    // The result is tested before each layer, so an error from start(), from the previews or from
    // an earlier layer ends the loop without handing over more data.
    for (size_t i = 0; i < layers.size() && writer.result() == kldlp::DLPWriter::ResultOk; ++i) {
        const double pixels = static_cast<double>(litPixels(*layers[i]));
        const double area = pixels * pixelSquareUm;
        if (line) {
            // The line format takes the layer as paths and has no use for the batch size; the
            // picture formats get the image with the batch size and the pixel count.
            writer.setLayerPath(static_cast<int>(i), runPaths(*layers[i]), area);
        } else {
            kldlp::KLdlpImage image = toImage(*layers[i]);
            writer.setLayerImage(static_cast<int>(i), image, area, batchSize, pixels);
        }
    }
    if (writer.result() != kldlp::DLPWriter::ResultOk) {
        writer.failed();
        err << "error: " << outFile << " not written (" << writer.result() << ")\n";
        return 1;
    }
    writer.success();
    // Tested a second time because success() can itself end in an error, and the summary line must
    // not be printed then.
    if (writer.result() != kldlp::DLPWriter::ResultOk) {
        err << "error: " << outFile << " not written (" << writer.result() << ")\n";
        return 1;
    }
    out << outFile << ": " << layers.size() << " layers of " << layers[0]->width << "x" << layers[0]->height << "\n";
    return 0;
}

}  // namespace

// ------------------------------------------------------------------------------------------------- sample

namespace {

// The "key=value" lines of one [group] of an INI file.
bool readIniGroup(const std::string &path, const std::string &group, std::map<std::string, std::string> &values,
                  std::string &error) {
    std::ifstream in(path);
    if (!in) {
        error = path + ": cannot open";
        return false;
    }
    bool inGroup = false, found = false;
    for (std::string line; std::getline(in, line);) {
        // Lines are trimmed before the bracket test, so indented group heads count. Entries ahead
        // of the first group are passed over.
        line = trim(line);
        if (!line.empty() && line.front() == '[') {
            // The head must match the name exactly, including case. Another head ends the group,
            // and a group that appears twice is merged, with later values replacing earlier ones.
            inGroup = line == "[" + group + "]";
            found = found || inGroup;
        } else if (inGroup) {
            const auto eq = line.find('=');
            if (eq != std::string::npos) {
                values[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
            }
        }
    }
    if (!found) {
        error = path + ": no machine " + group;
    }
    return found;
}

// A letter T standing on the plate, 30 mm wide and 30 mm deep, centred; fractions scale it to any picture.
void drawT(Picture &p, double widthFraction, double heightFraction, int gray) {
    // The letter is laid out in fractions of its own size around the picture's centre, with y
    // growing downwards. For a 160 x 100 preview with fractions 0.5 and 0.7 it is 80 x 70 pixels:
    // the bar covers columns 40 to 119 and rows 15 to 31, the stem columns 70 to 89 and rows 32 to
    // 84.
    const double cx = p.width / 2.0, cy = p.height / 2.0;
    const double w = p.width * widthFraction, h = p.height * heightFraction;
    auto fill = [&](double x0, double y0, double x1, double y1) {
        // The end is exclusive, and the stem starts at the same rounded row where the bar ends, so
        // they neither overlap nor leave a gap. The max and min cut off a letter that is larger
        // than the picture.
        for (int y = std::max(0, int(cy + y0 * h)); y < std::min(p.height, int(cy + y1 * h)); ++y) {
            for (int x = std::max(0, int(cx + x0 * w)); x < std::min(p.width, int(cx + x1 * w)); ++x) {
                for (int c = 0; c < p.channels; ++c) {
                    p.pixels[(static_cast<size_t>(y) * p.width + x) * p.channels + c] = static_cast<unsigned char>(gray);
                }
            }
        }
    };
    fill(-0.5, -0.5, 0.5, -0.25);    // the bar
    fill(-0.125, -0.25, 0.125, 0.5);  // the stem
}

}  // namespace

// Builds the letter, the previews and the settings for one machine and then follows the same path
// as writeFile(). layerCount must be at least 1, because writeLayers() reads the first layer;
// run() checks that for the command line.
int writeSample(const std::string &machineFile, const std::string &machine, const std::string &outFile,
                std::ostream &out, std::ostream &err, int layerCount) {
    std::unique_ptr<kldlp::DLPWriter> writer(kldlp::createDLPWriter(outFile));
    if (!writer) {
        err << "error: " << outFile << ": unsupported suffix (.ctb, .kldlpv4, .kldlp, .klline)\n";
        return 2;
    }
    std::map<std::string, std::string> m;
    std::string error;
    if (!readIniGroup(machineFile, machine, m, error)) {
        err << "error: " << error << "\n";
        return 1;
    }
    double pixelX = 0, pixelY = 0;
    long long width = 0, height = 0;
    for (const char *key : {"OriginalResolutionX", "OriginalResolutionY", "PixelX", "PixelY", "LevelHeight",
                            "LayerThickness", "PrintExposure", "MinInitExposure", "PrintHeight", "EleSpeed",
                            "DelayLight"}) {
        // operator[] adds an empty entry for an absent key, so a missing key and one without a
        // value give the same message.
        if (m[key].empty()) {
            err << "error: " << machineFile << ": machine " << machine << " has no " << key << "\n";
            return 1;
        }
    }
    if (!toInteger(m["OriginalResolutionX"], 1, 0xFFFF, width) || !toInteger(m["OriginalResolutionY"], 1, 0xFFFF, height) ||
        !toReal(m["PixelX"], pixelX) || !toReal(m["PixelY"], pixelY) || !(pixelX > 0) || !(pixelY > 0)) {
        err << "error: " << machineFile << ": machine " << machine << " has no usable resolution or pixel size\n";
        return 1;
    }
    // Every layer is the same picture.
    Picture layer = blank(static_cast<int>(width), static_cast<int>(height));
    const double sizeMm = 30;
    // Turns 30 mm into a share of the bed. With 0.05 mm pixels and 2000 columns the bed is 100 mm
    // wide, the share is 0.3 and the letter is 600 pixels, or 30 mm, wide. Using each axis's own
    // pixel size keeps the shape right when the two differ.
    drawT(layer, sizeMm / (pixelX * width), sizeMm / (pixelY * height), 255);
    // The vector holds the same address layerCount times, so a tall sample costs the memory of one
    // picture. The picture must stay alive until writeLayers() returns.
    const std::vector<const Picture *> layers(static_cast<size_t>(layerCount), &layer);
    std::vector<kldlp::KLdlpImage> previews;
    for (int i = 0; i < 3; ++i) {
        Picture preview;
        preview.width = 160;
        preview.height = 100;
        preview.channels = 3;
        preview.pixels.assign(160 * 100 * 3, 40);
        drawT(preview, 0.5, 0.7, 230);
        previews.push_back(toImage(preview));
    }
    // The machine's own layer and lift values; two short bottom layers keep a first print to a few minutes. A
    // tall sample gets thinner layers: the printer refuses a model higher than LevelHeight less MaxRiseHeight.
    double thickness = std::strtod(m["LayerThickness"].c_str(), nullptr);
    // The machine's own text is kept unless the layers must get thinner. Text that is not a number
    // gives 0 above and is refused later by the range check of the thickness key.
    std::string thicknessText = m["LayerThickness"];
    // MaxRiseHeight is not among the keys demanded above; when it is missing, strtod gives 0 and
    // the full LevelHeight is available.
    const double room = std::strtod(m["LevelHeight"].c_str(), nullptr) - std::strtod(m["MaxRiseHeight"].c_str(), nullptr);
    if (thickness * layerCount > room) {
        // Rounded down to whole thousandths of a millimetre, since rounding up could exceed the
        // room. With 100 mm and 3000 layers of 0.05 mm, 150 mm would be needed; 100 / 3000 is cut
        // to 0.033, which makes 99 mm.
        thickness = std::floor(room / layerCount * 1000) / 1000;
        // 0.001 is the lowest thickness the key accepts. A room of zero or less also ends up here.
        if (thickness < 0.001) {
            err << "error: " << layerCount << " layers do not fit the " << room << " mm machine " << machine << "\n";
            return 1;
        }
        thicknessText = decimal(thickness);
    }
    // Cubic millimetres divided by 1000 are millilitres. The T covers about 394 square millimetres
    // (30 x 7.5 for the bar and 7.5 x 22.5 for the stem), so 20 layers of 0.05 mm come to about
    // 0.39 ml.
    const double volumeMl = static_cast<double>(litPixels(layer)) * pixelX * pixelY * thickness * layerCount / 1000;
    // The settings are written as parameter text instead of being stored directly, so the
    // machine's values pass the same range checks as a user's. They are copied without conversion,
    // which means PrintExposure has to be in tenths of a second already, and the short fields need
    // whole numbers.
    std::ostringstream job;
    job << "machineType = " << machine << "\nmachineModel = " << machine << "\nthickness = " << thicknessText
        << "\nexposure_time = " << m["PrintExposure"] << "\nfirst_exposure_time = " << m["MinInitExposure"]
        << "\nfirst_layer_count = 2\nfirst_lift_distance = " << m["PrintHeight"]
        << "\nfirst_lift_speed = " << m["EleSpeed"] << "\nlifting_distance = " << m["PrintHeight"]
        << "\nlifting_speed = " << m["EleSpeed"] << "\nretract_speed = " << m["EleSpeed"]
        << "\nlight_off_delay = " << m["DelayLight"] << "\nbedSizeX = " << decimal(pixelX * width)
        << "\nbedSizeY = " << decimal(pixelY * height) << "\nbedSizeZ = " << m["LevelHeight"]
        << "\nvolume = " << decimal(volumeMl) << "\n";
    std::istringstream in(job.str());
    int batchSize = 1;
    // Takes the place of the file name in messages, so a refused value points to the machine's
    // group. The line number in such a message counts lines of the text built above, not of the
    // INI file.
    const std::string jobName = machineFile + " [" + machine + "]";
    if (!applyJob(in, jobName, *writer, batchSize, error)) {
        err << "error: " << error << "\n";
        return 1;
    }
    return writeLayers(*writer, layers, previews, batchSize, jobName, outFile, out, err);
}

// --------------------------------------------------------------------------------------------------- info

namespace {

int infoCtb(const std::string &file, std::ostream &out, std::ostream &err) {
    CTB::CTBRead reader;
    // The header is read only after the file has opened, and the settings below are used only when
    // both calls returned 0.
    if (reader.openDlpFile(file, true) != 0 || reader.readHeader() != 0) {
        err << "error: " << file << ": not a readable CTB file\n";
        return 1;
    }
    const CTB::HeaderSettings &h = *reader.headerSettings();
    out << "format = CTB\n"
        << "version = " << h.m_Version << "\n"
        << "resolution = " << h.m_ResolutionX << " x " << h.m_ResolutionY << "\n"
        << "bedSize = " << h.m_BedSizeX << " x " << h.m_BedSizeY << " x " << h.m_BedSizeZ << "\n"
        << "layerHeight = " << h.m_LayerHeight << "\n"
        << "totalHeight = " << h.m_TotalHeight << "\n"
        << "layerCount = " << h.m_LayerCount << "\n"
        << "bottomLayerCount = " << h.m_BottomLayerCount << "\n"
        << "exposureTime = " << h.m_ExposureTime << "\n"
        << "bottomExposureTime = " << h.m_BottomExposureTime << "\n"
        << "lightOffDelay = " << h.m_LightOffDelay << "\n"
        << "printTime = " << h.m_PrintTime << "\n"
        << "lightPwm = " << h.m_LightPwm << "\n"
        << "bottomLightPwm = " << h.m_BottomLightPwm << "\n"
        << "encryptionKey = " << h.m_EncryptionKey << "\n";
    // Lift, retract, volume and weight come from this separate block, while the exposure times
    // were taken from the header.
    const CTB::PrintParameters p = reader.printParameters();
    out << "bottomLift = " << p.m_BottomLiftHeight << " mm at " << p.m_BottomLiftSpeed << " mm/min\n"
        << "lift = " << p.m_LiftHeight << " mm at " << p.m_LiftSpeed << " mm/min\n"
        << "retractSpeed = " << p.m_RetractSpeed << "\n"
        << "volumeMl = " << p.m_VolumeMl << "\n"
        << "weightG = " << p.m_WeightG << "\n";
    out << "machineName = " << reader.slicerInfo().m_MachineName << "\n";
    // One tab-separated row per layer follows, numbered from 0 like the pictures that extract
    // saves.
    out << "layer\tpositionZ\texposure\tlightOff\taddress\tsize\n";
    const auto entries = reader.layerDef(false);
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto &e = *entries[i];
        out << i << "\t" << e.m_PositionZ << "\t" << e.m_ExposureTime << "\t" << e.m_LightOffDelay << "\t"
            << e.m_DataAddress << "\t" << e.m_DataSize << "\n";
    }
    return 0;
}

int infoKlv4(const std::string &file, std::ostream &out, std::ostream &err) {
    KLDLPV4::KLDLPV4Read reader;
    if (reader.openDlpFile(file, true) != 0 || reader.parseFile() != 0) {
        err << "error: " << file << ": not a readable kldlpv4 file\n";
        return 1;
    }
    const KLDLPV4::HeaderSettings &h = *reader.headerSettings();
    // Exposure, lift and light-off values come from the print parameters here, unlike in
    // infoCtb(), where the exposure and light-off times are header fields.
    const KLDLPV4::PrintParameters &p = *reader.printParameters();
    out << "format = kldlpv4\n"
        << "tag = " << h.m_Tag << "\n"
        << "version = " << h.m_Version << "\n"
        << "machineName = " << h.m_MachineName << "\n"
        << "resolution = " << h.m_ResolutionX << " x " << h.m_ResolutionY << "\n"
        << "bedSize = " << h.m_BedSizeX << " x " << h.m_BedSizeY << " x " << h.m_BedSizeZ << "\n"
        << "layerHeight = " << h.m_LayerHeight << "\n"
        << "totalHeight = " << h.m_TotalHeight << "\n"
        << "layerCount = " << h.m_LayerCount << "\n"
        << "bottomLayerCount = " << h.m_BottomLayerCount << "\n"
        << "printTime = " << h.m_PrintTime << "\n"
        << "lightPwm = " << h.m_LightPwm << "\n"
        << "bottomLightPwm = " << h.m_BottomLightPwm << "\n"
        << "modelSize = " << h.m_ModelSizeX << " x " << h.m_ModelSizeY << " x " << h.m_ModelSizeZ << "\n"
        << "exposureTime = " << p.m_ExposureTime << "\n"
        << "bottomExposureTime = " << p.m_BottomExposureTime << "\n"
        << "bottomLift = " << p.m_BottomLiftHeight << " mm at " << p.m_BottomLiftSpeed << " mm/min\n"
        << "lift = " << p.m_LiftHeight << " mm at " << p.m_LiftSpeed << " mm/min\n"
        << "retractSpeed = " << p.m_RetractSpeed << "\n"
        << "lightOffDelay = " << p.m_LightOffDelay << "\n"
        << "volumeMl = " << p.m_VolumeMl << "\n";
    // A layer with data type 2 can be listed here, but extractLayers() refuses it because it holds
    // no image.
    out << "layer\tpositionZ\texposure\tlightOff\taddress\tsize\tdataType\tarea\n";
    const auto entries = reader.layerDef();
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto &e = *entries[i];
        out << i << "\t" << e.m_PositionZ << "\t" << e.m_ExposureTime << "\t" << e.m_LightOffDelay << "\t"
            << e.m_DataAddress << "\t" << e.m_DataSize << "\t" << e.m_LayerDataType << "\t" << e.m_LayerArea << "\n";
    }
    return 0;
}

// Serves both kldlp kinds; line selects how a layer is read and what the last column counts, paths
// or runs.
int infoKldlp(const std::string &file, bool line, std::ostream &out, std::ostream &err) {
    kldlp::KldlpRead reader;
    if (reader.openDlpFile(file, true) != 0 || reader.readDlpStructure(false) != 0) {
        err << "error: " << file << ": not a readable kldlp file\n";
        return 1;
    }
    kldlp::DlpFileStructure &s = *reader.getDlpFileStructure();
    const kldlp::DlpParameters &p = s.m_Parameters;
    out << "format = " << (line ? "kldlp line" : "kldlp") << "\n"
        << "versionCode = " << s.getVersionCode() << "\n"
        << "resolution = " << s.getResolutionX() << " x " << s.getResulutionY() << "\n"
        << "layerCount = " << s.layerCount() << "\n"
        << "thickness = " << p.m_Thickness << "\n"
        << "exposure_time = " << p.m_ExposureTime << "\n"
        << "first_exposure_time = " << p.m_FirstExposureTime << "\n"
        << "first_layer_count = " << p.m_FirstLayerCount << "\n"
        << "lifting_distance = " << p.m_LiftingDistance << "\n"
        << "lifting_speed = " << p.m_LiftingSpeed << "\n"
        << "retract_speed = " << p.m_RetractSpeed << "\n";
    if (line) {
        kldlp::DlpImageParam imageParam;
        // The values are not printed. The call reads the block ahead of the first readLayerPath(),
        // in the same order as extractLayers(), and a failure ends the listing early.
        if (reader.readDlpImageParam(imageParam) != 0) {
            err << "error: " << file << ": image parameters unreadable\n";
            return 1;
        }
    }
    out << (line ? "layer\tarea\tpaths\n" : "layer\tarea\truns\n");
    // The read calls take no layer number: the loop relies on one successful call per layer, in
    // file order. Skipping or repeating a call would attach the wrong data to the row number.
    for (int i = 0; i < s.layerCount(); ++i) {
        unsigned int area = 0;
        int count;
        if (line) {
            std::vector<std::vector<kldlp::Vec3i>> paths;
            count = reader.readLayerPath(paths, &area, false);
        } else {
            std::vector<kldlp::WhiteData> runs;
            // The return value serves only as an error sign here; the number printed is the size
            // of the run list. -1 brings both branches to the same failure test.
            count = reader.getWhiteDatas(runs, &area) < 0 ? -1 : static_cast<int>(runs.size());
        }
        if (count < 0) {
            err << "error: " << file << ": layer " << i << " unreadable\n";
            return 1;
        }
        out << i << "\t" << area << "\t" << count << "\n";
    }
    return 0;
}

}  // namespace

int printInfo(const std::string &file, std::ostream &out, std::ostream &err) {
    // Both kldlp kinds go to one function with a different flag. None leaves the switch and ends
    // in the suffix error with code 2.
    switch (formatOf(file)) {
    case Format::Ctb:
        return infoCtb(file, out, err);
    case Format::Klv4:
        return infoKlv4(file, out, err);
    case Format::Klv2:
        return infoKldlp(file, false, out, err);
    case Format::Line:
        return infoKldlp(file, true, out, err);
    case Format::None:
        break;
    }
    err << "error: " << file << ": unsupported suffix\n";
    return 2;
}

// ------------------------------------------------------------------------------------------------ extract

int extractLayers(const std::string &file, const std::string &outFolder, std::ostream &out, std::ostream &err) {
    // The pictures are collected first and saved after the switch, so an unreadable layer ends the
    // command before any PNG is written. The price is that the whole print is held in memory.
    std::vector<Picture> layers;
    switch (formatOf(file)) {
    case Format::Ctb: {
        CTB::CTBRead reader;
        if (reader.openDlpFile(file, true) != 0 || reader.readHeader() != 0) {
            err << "error: " << file << ": not a readable CTB file\n";
            return 1;
        }
        const CTB::HeaderSettings &h = *reader.headerSettings();
        const auto entries = reader.layerDef(false);
        for (size_t i = 0; i < entries.size(); ++i) {
            Picture p = blank(static_cast<int>(h.m_ResolutionX), static_cast<int>(h.m_ResolutionY));
            // blank() supplies the size and the single channel; the decoded pixels then replace
            // its black ones. An empty result is the sign of a layer that could not be read.
            p.pixels = reader.readLayerImage(h, *entries[i], static_cast<int>(i), CTB::LayerDefEx());
            if (p.pixels.empty()) {
                err << "error: " << file << ": layer " << i << " unreadable\n";
                return 1;
            }
            layers.push_back(std::move(p));
        }
        break;
    }
    case Format::Klv4: {
        KLDLPV4::KLDLPV4Read reader;
        if (reader.openDlpFile(file, true) != 0 || reader.parseFile() != 0) {
            err << "error: " << file << ": not a readable kldlpv4 file\n";
            return 1;
        }
        const KLDLPV4::HeaderSettings *h = reader.headerSettings();
        const auto entries = reader.layerDef();
        const auto extended = reader.layerDefEx();
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i]->m_LayerDataType == 2) {
                err << "error: " << file << ": layer " << i << " holds the sequence code, not an image\n";
                return 1;
            }
            Picture p = blank(h->m_ResolutionX, h->m_ResolutionY);
            // The extended table may have fewer entries than the layer table; layers beyond its
            // end are read with a null pointer in its place.
            p.pixels = reader.readLayerImage(h, entries[i], static_cast<int>(i),
                                             i < extended.size() ? extended[i] : nullptr);
            if (p.pixels.empty()) {
                err << "error: " << file << ": layer " << i << " unreadable\n";
                return 1;
            }
            layers.push_back(std::move(p));
        }
        break;
    }
    case Format::Klv2: {
        kldlp::KldlpRead reader;
        if (reader.openDlpFile(file, true) != 0 || reader.readDlpStructure(false) != 0) {
            err << "error: " << file << ": not a readable kldlp file\n";
            return 1;
        }
        const kldlp::DlpFileStructure &s = *reader.getDlpFileStructure();
        for (int i = 0; i < s.layerCount(); ++i) {
            std::vector<kldlp::WhiteData> runs;
            unsigned int area = 0;
            if (reader.getWhiteDatas(runs, &area) < 0) {
                err << "error: " << file << ": layer " << i << " unreadable\n";
                return 1;
            }
            Picture p = blank(s.getResolutionX(), s.getResulutionY());
            for (const auto &run : runs) {
                const int x = static_cast<int>(run.m_StartPoint.x);
                // Both ends belong to the run, so a run from y 3 to y 5 sets three pixels. Parts
                // beyond the right or bottom edge are left out.
                for (int y = static_cast<int>(run.m_StartPoint.y); y <= static_cast<int>(run.m_EndPoint.y); ++y) {
                    if (x < p.width && y < p.height) {
                        p.pixels[static_cast<size_t>(y) * p.width + x] = static_cast<unsigned char>(run.m_Gray);
                    }
                }
            }
            layers.push_back(std::move(p));
        }
        break;
    }
    case Format::Line: {
        kldlp::KldlpRead reader;
        kldlp::DlpImageParam imageParam;
        // The order matters to the checks: each step runs only if the one before it returned 0,
        // and the layers are read after the image parameters.
        if (reader.openDlpFile(file, true) != 0 || reader.readDlpStructure(false) != 0 ||
            reader.readDlpImageParam(imageParam) != 0) {
            err << "error: " << file << ": not a readable line file\n";
            return 1;
        }
        const kldlp::DlpFileStructure &s = *reader.getDlpFileStructure();
        for (int i = 0; i < s.layerCount(); ++i) {
            std::vector<std::vector<kldlp::Vec3i>> paths;
            unsigned int area = 0;
            if (reader.readLayerPath(paths, &area, false) < 0) {
                err << "error: " << file << ": layer " << i << " unreadable\n";
                return 1;
            }
            Picture p = blank(s.getResolutionX(), s.getResulutionY());
            for (const auto &path : paths) {
                for (size_t k = 0; k < path.size(); ++k) {
                    // The last point is joined to itself, so a path of one point still leaves a
                    // pixel. The path is not closed back to its start, and the lines are drawn at
                    // 255 because paths carry no gray level.
                    drawSegment(p, path[k], path[k + 1 < path.size() ? k + 1 : k]);
                }
            }
            layers.push_back(std::move(p));
        }
        break;
    }
    case Format::None:
        err << "error: " << file << ": unsupported suffix\n";
        return 2;
    }
    for (size_t i = 0; i < layers.size(); ++i) {
        // Saving stops at the first picture that fails; those saved before it stay in the folder.
        if (!saveLayer(outFolder, i, layers[i], err)) {
            return 1;
        }
    }
    out << file << ": " << layers.size() << " layers extracted\n";
    return 0;
}

// args starts with the command, without the program name. A call that fits none of the forms falls
// through to the usage text and returns 2.
int run(const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
    if (args.size() == 4 && args[0] == "write") {
        return writeFile(args[1], args[2], args[3], out, err);
    }
    // The command and two files make three strings and options come in pairs, so the count must be
    // odd: "sample m.ini out.ctb --layers 100" has five.
    if (args.size() >= 3 && args.size() % 2 == 1 && args[0] == "sample") {
        std::string machine = "QX31";
        long long layers = 20;
        bool known = true;
        for (size_t i = 3; i + 1 < args.size(); i += 2) {
            if (args[i] == "--machine") {
                machine = args[i + 1];
            } else if (args[i] != "--layers" || !toInteger(args[i + 1], 1, kldlp::DLPWriter::MaxLayerCount, layers)) {
                known = false;
            }
        }
        if (known) {
            return writeSample(args[1], machine, args[2], out, err, static_cast<int>(layers));
        }
    }
    if (args.size() == 2 && args[0] == "info") {
        return printInfo(args[1], out, err);
    }
    if (args.size() == 3 && args[0] == "extract") {
        return extractLayers(args[1], args[2], out, err);
    }
    err << "usage:\n"
           "  kldlptool write LAYER_FOLDER PARAMETER_FILE OUT.{ctb,kldlpv4,kldlp,klline}\n"
           "  kldlptool sample MACHINE_INI OUT.{ctb,kldlpv4,kldlp,klline} [--machine NAME] [--layers N]\n"
           "      a letter T of N layers (20: 1 mm high) for a machine of the INI file (default QX31), at its\n"
           "      resolution and pixel size; many layers are made thinner to fit the machine's height\n"
           "  kldlptool info FILE\n"
           "  kldlptool extract FILE OUT_FOLDER\n"
           "parameter file: \"key = value\" lines, \"#\" starts a comment; keys (unit, values, default):\n";
    for (const Key &key : keyTable()) {
        // The width applies to the next item alone, so it pads just the key name. The longest
        // names have 19 characters, and 20 keeps a blank before the unit.
        err << "  " << std::left << std::setw(20) << key.name << key.unit << "; " << rangeText(key.range) << "; "
            << (key.byDefault == "required" ? "required" : "default " + key.byDefault) << "\n";
    }
    return 2;
}

}  // namespace kldlptool
