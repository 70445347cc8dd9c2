// Cross-check against an independent implementation of the kldlp formats (kldlp_oracle.py): for the same
// fields, previews and gray layers, the oracle's file and ours are identical byte for byte, and the oracle's
// parse of our file gives back every field and run.
#include "checksum/checksum.h"
#include "kldlp/kldlpread.h"
#include "kldlp_testing.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

using namespace kldlp;

namespace {

// Beside the kldlpv4 oracle in the tests folder.
QString oraclePath() {
    // Only the folder of the configured path is used; the file name is replaced.
    return QFileInfo(QStringLiteral(KLDLP_ORACLE)).dir().filePath(QStringLiteral("kldlp_oracle.py"));
}

// Runs the script with a command, an input and an output path, and waits up to a minute. The
// ASSERT macros need a void function and leave only this one, so after a failure the calling test
// carries on and meets an absent output file.
void runOracle(const QString &command, const std::string &in, const std::string &out) {
    QProcess oracle;
    oracle.start(QStringLiteral(TESSARON_PYTHON),
                 {oraclePath(), command, QString::fromStdString(in), QString::fromStdString(out)});
    // Also false when the process could not be started.
    ASSERT_TRUE(oracle.waitForFinished(60000));
    // Tested before the exit code, which means nothing after a crash.
    ASSERT_EQ(oracle.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(oracle.exitCode(), 0) << oracle.readAllStandardError().toStdString();
}

// Writes pixels without a header; the oracle learns the sizes from the job.
void saveRaw(const std::string &path, const unsigned char *data, size_t size) {
    writeBytes(path, Bytes(data, data + size));
}

// Previews are compared by digest, which keeps the parsed JSON small. Hex text lets the two sides
// compare as plain strings.
QString sha256(const DlpImage &image) {
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray(reinterpret_cast<const char *>(image.bits()), int(image.size())),
                                 QCryptographicHash::Sha256)
            .toHex());
}

// Lists the previews in the order both the job and the parse comparison rely on. The pointers
// refer into s, so it has to outlive the result.
std::vector<const DlpImage *> previewsOf(const DlpFileStructure &s) {
    switch (s.m_Version) {
        case 1:
            return {&s.m_V1Header.m_Preview116, &s.m_V1Header.m_Preview290};
        case 3:
            return {&s.m_V3Header.m_Preview116, &s.m_V3Header.m_Preview212A, &s.m_V3Header.m_Preview212B};
        case 2:
            return {&s.m_V2Header.m_Preview116, &s.m_V2Header.m_Preview290A, &s.m_V2Header.m_Preview290B};
        // Takes the line files, version 12, and any other number.
        default:
            return {&s.m_LineHeader.m_Preview116, &s.m_LineHeader.m_Preview290A,
                    &s.m_LineHeader.m_Preview290B};
    }
}

// The three texts stay strings, so "0.050000" keeps its trailing zeros and no rounding comes in.
// The keys are those the oracle reads and writes; a key renamed on one side alone breaks the
// comparison.
QJsonObject parametersJson(const DlpParameters &p) {
    return {{"platformX", QString::fromStdString(p.m_PlatformX)},
            {"platformY", QString::fromStdString(p.m_PlatformY)},
            {"thickness", QString::fromStdString(p.m_Thickness)},
            {"exposure_time", p.m_ExposureTime},
            {"light_off_delay", p.m_LightOffDelay},
            {"first_exposure_time", p.m_FirstExposureTime},
            {"first_layer_count", p.m_FirstLayerCount},
            {"first_lift_distance", p.m_FirstLiftDistance},
            {"first_lift_speed", p.m_FirstLiftSpeed},
            {"lifting_distance", p.m_LiftingDistance},
            {"lifting_speed", p.m_LiftingSpeed},
            {"retract_speed", p.m_RetractSpeed},
            {"firstBrightnessPVM", p.m_FirstBrightnessPVM},
            {"brightnessPVM", p.m_BrightnessPVM}};
}

// Floats are widened to double, which is exact, so comparing the JSON values compares the original
// floats. The reserved bytes go as hex because JSON has no type for raw bytes.
QJsonObject backUseJson(const KldlpBackUse &b) {
    return {
        {"machineHeight", double(b.m_MachineHeight)},
        {"optionBits", b.m_OptionBits},
        {"supportDensity", double(b.m_SupportDensity)},
        {"blurPixel", b.m_BlurPixel},
        {"exposeTimeKlLine", b.m_ExposeTimeKlLine},
        {"totalVolume", double(b.m_TotalVolume)},
        {"sliceModelX", double(b.m_SliceModelX)},
        {"sliceModelY", double(b.m_SliceModelY)},
        {"sliceModelZ", double(b.m_SliceModelZ)},
        {"reserved",
         QString::fromLatin1(
             QByteArray(reinterpret_cast<const char *>(b.m_Reserved), KldlpBackUse::kReservedSize).toHex())}};
}

// Built for every file that has a back use block, even where the format leaves these fields out;
// the parse test checks separately when they are present.
QJsonObject sliceBasicJson(const DlpSliceBasicParameters &s) {
    return {{"sliceSoftVersion", QString::fromStdString(s.m_SliceSoftVersion)},
            {"consumables", QString::fromStdString(s.m_Consumables)},
            {"enableBOffset", s.m_EnableBOffset},
            {"bOffsetThickness", s.m_BOffsetThickness},
            {"bOffsetFocalLength", s.m_BOffsetFocalLength},
            {"enableXYCompensation", s.m_EnableXYCompensation},
            {"XYCompensation", s.m_XYCompensation},
            {"enableZCompensation", s.m_EnableZCompensation},
            {"ZCompensation", s.m_ZCompensation},
            {"enableAntiAliasing", s.m_EnableAntiAliasing},
            {"antiAliasingMixGray", s.m_AntiAliasingMixGray},
            {"antiAliasingMaxGray", s.m_AntiAliasingMaxGray},
            {"enableImageBlur", s.m_EnableImageBlur},
            {"imageBlurPixelNum", s.m_ImageBlurPixelNum}};
}

// The oracle's input: every field of the sample, its previews and its gray layers as raw files.
QJsonObject specOf(const KldlpSample &sample, const TempFolder &dir) {
    const DlpFileStructure &s = sample.structure;
    QJsonObject job{{"version", int(s.m_Version)},       {"resolutionX", s.getResolutionX()},
                     {"resolutionY", s.getResulutionY()}, {"width", int(sample.width)},
                     {"height", int(sample.height)},      {"parameters", parametersJson(s.m_Parameters)}};
    QJsonArray previews, layers, areas;
    // Numbers the preview files in list order, preview0, preview1 and so on, so the names do not
    // depend on the version.
    int n = 0;
    for (const DlpImage *p : previewsOf(s)) {
        const std::string path = dir.file("preview" + std::to_string(n++));
        saveRaw(path, p->bits(), p->size());
        previews.append(QString::fromStdString(path));
    }
    for (size_t i = 0; i < sample.images.size(); ++i) {
        const std::string path = dir.file("layer" + std::to_string(i));
        writeBytes(path, sample.images[i]);
        layers.append(QString::fromStdString(path));
        // A double holds every 32-bit unsigned value exactly, where an int would turn areas above
        // 2147483647 negative.
        areas.append(double(sample.areas[i]));
    }
    job["previews"] = previews;
    job["layers"] = layers;
    job["areas"] = areas;
    if (s.m_Version == 3) {
        job["zBegin"] = s.m_V3Header.m_ZBegin;
        job["zEnd"] = s.m_V3Header.m_ZEnd;
    }
    // Null for a version without this block, and then the job leaves out the four keys below.
    if (const KldlpBackUse *b = s.getKldlpBackUse()) {
        const DlpV2Header &h = s.m_Version == 2 ? s.m_V2Header : s.m_LineHeader;
        // For version 2 the writer takes the code from the low 16 bits of m_SubVersionNum and not
        // from the header field, so the job must do the same or the two files would differ.
        job["versionCode"] = s.m_Version == 2 ? int(s.m_SubVersionNum & 0xFFFF) : int(h.m_VersionCode);
        job["machineType"] = QString::fromStdString(h.m_MachineType);
        job["backUse"] = backUseJson(*b);
        job["sliceBasic"] = sliceBasicJson(s.m_SliceBasicParameters);
    }
    return job;
}

struct Variant {
    const char *name;
    unsigned version;
    unsigned sub;
};

// Code 2 and code 3 are both listed because version 2 changes its layout and its trailer between
// them.
const Variant kVariants[] = {{"version 1", 1, 0},
                             {"version 2 code 2", 2, 2},
                             {"version 2 code 3", 2, 3},
                             {"version 3", 3, 0},
                             {"line", 12, 0}};

}  // namespace

TEST(KldlpOracle, SameFieldsGiveTheSameFile) {
    for (const Variant &v : kVariants) {
        SCOPED_TRACE(v.name);
        TempFolder dir;
        // Width and height differ and are both odd, so swapped axes would show.
        const KldlpSample sample = makeKldlpSample(v.version, 3, 53, 29, v.sub);
        const std::string specPath = dir.file("job.json");
        QFile job(QString::fromStdString(specPath));
        ASSERT_TRUE(job.open(QIODevice::WriteOnly));
        job.write(QJsonDocument(specOf(sample, dir)).toJson());
        // Closing flushes the job to disk before another process reads it.
        job.close();

        const std::string theirs = dir.file("oracle.kldlp");
        const std::string ours = dir.file("ours.kldlp");
        runOracle("write", specPath, theirs);
        ASSERT_EQ(writeKldlpSample(ours, sample), 0);
        const Bytes a = readBytes(theirs);
        const Bytes b = readBytes(ours);
        // Equal sizes are required first, since the loop below checks its index against a only.
        ASSERT_EQ(a.size(), b.size());
        size_t first = 0;
        // Finds the first differing byte so that a failure names an offset, which leads to the
        // field at fault, instead of printing two whole files.
        while (first < a.size() && a[first] == b[first]) {
            ++first;
        }
        EXPECT_EQ(first, a.size()) << "files differ from byte " << first;

        // And our reader takes the oracle's file.
        KldlpRead reader;
        // Opening with the checksum test means the oracle's trailer has to satisfy our checksum
        // code as well.
        ASSERT_EQ(reader.openDlpFile(theirs, true), 0);
        ASSERT_EQ(reader.readDlpStructure(false), 0);
        std::vector<WhiteData> runs;
        // After the structure the reader stands at the first layer, so this call returns layer 0.
        ASSERT_EQ(reader.getWhiteDatas(runs), 0);
        EXPECT_EQ(runs, sample.runs[0]);
    }
}

TEST(KldlpOracle, OracleParsesOurFiles) {
    for (const Variant &v : kVariants) {
        SCOPED_TRACE(v.name);
        TempFolder dir;
        // Other sizes than in the test above, so the two do not rest on the same numbers.
        const KldlpSample sample = makeKldlpSample(v.version, 4, 31, 17, v.sub);
        const std::string ours = dir.file("ours.kldlp");
        const std::string parsed = dir.file("parsed.json");
        ASSERT_EQ(writeKldlpSample(ours, sample), 0);
        runOracle("parse", ours, parsed);
        QFile file(QString::fromStdString(parsed));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QJsonObject got = QJsonDocument::fromJson(file.readAll()).object();
        // The expected values come from the same function that builds the oracle's job, so both
        // directions are held to one set of keys.
        const QJsonObject want = specOf(sample, dir);
        const DlpFileStructure &s = sample.structure;

        EXPECT_EQ(got["version"].toInt(), int(v.version));
        EXPECT_EQ(got["layerCount"].toInt(), 4);
        EXPECT_EQ(got["resolutionX"].toInt(), 31);
        EXPECT_EQ(got["resolutionY"].toInt(), 17);
        EXPECT_EQ(got["parameters"].toObject(), want["parameters"].toObject());
        EXPECT_TRUE(got["trailerOk"].toBool());
        // Version 1 has no trailer, version 2 above code 2 and line files carry a CRC, and version
        // 2 code 2 and version 3 an XOR.
        EXPECT_EQ(got["trailerKind"].toString(), v.version == 1                                     ? "none"
                                                 : (v.version == 2 && v.sub > 2) || v.version == 12 ? "crc"
                                                                                                    : "xor");
        EXPECT_EQ(got["tail"].toString(), v.version == 2    ? "KLQM3DV2"
                                          : v.version == 12 ? "KLLINEV2"
                                                            : "KLQM3D");
        QJsonArray previews;
        // Walks the images in file order, so two previews stored in swapped places fail here.
        for (const DlpImage *p : previewsOf(s)) {
            previews.append(sha256(*p));
        }
        EXPECT_EQ(got["previews"].toArray(), previews);
        if (v.version == 3) {
            EXPECT_EQ(got["zBegin"].toInt(), 3);
            EXPECT_EQ(got["zEnd"].toInt(), 480);
        }
        // Versions 1 and 3 store no area, neither in a table nor in the layer records.
        const bool withAreas = v.version == 2 || v.version == 12;
        if (withAreas) {
            EXPECT_EQ(got["versionCode"], want["versionCode"]);
            EXPECT_EQ(got["machineType"], want["machineType"]);
            EXPECT_EQ(got["backUse"].toObject(), want["backUse"].toObject());
            EXPECT_EQ(got["areas"].toArray(), want["areas"].toArray());
        }
        // The block's absence is tested too: it may appear in version 2 files above code 2 and
        // nowhere else, line files included.
        EXPECT_EQ(got.contains("sliceBasic"), v.version == 2 && v.sub > 2);
        if (got.contains("sliceBasic")) {
            EXPECT_EQ(got["sliceBasic"].toObject(), want["sliceBasic"].toObject());
        }
        const QJsonArray layers = got["layers"].toArray();
        // Stops the test before the loop indexes past a short array.
        ASSERT_EQ(layers.size(), 4);
        for (int i = 0; i < 4; ++i) {
            const QJsonObject layer = layers[i].toObject();
            EXPECT_EQ(layer.contains("area"), withAreas);
            if (withAreas) {
                EXPECT_EQ(layer["area"].toDouble(), sample.areas[size_t(i)]);
            }
            QJsonArray runs;
            for (const WhiteData &w : sample.runs[size_t(i)]) {
                // The oracle gives a run as start y, end y, x and gray. One x is enough because a
                // run lies in a single column.
                runs.append(
                    QJsonArray{int(w.m_StartPoint.y), int(w.m_EndPoint.y), int(w.m_StartPoint.x), w.m_Gray});
            }
            EXPECT_EQ(layer["runs"].toArray(), runs) << "layer " << i;
        }
    }
}
