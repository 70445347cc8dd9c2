// Cross-checks against an independent implementation of the format (kldlpv4_oracle.py): files it writes are
// read by our reader, and files our writer makes are parsed by it.
#include "checksum/checksum.h"
#include "kldlpv4/kldlpv4read.h"
#include "kldlpv4/kldlpv4write.h"
#include "slicefile_testing.h"

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

using namespace KLDLPV4;

namespace {

// Runs the Python script to its end with a command, an input path and an output path. A failed
// assertion returns from this helper only; the calling test goes on and then fails on the missing
// or stale output as well.
void runOracle(const QString &command, const std::string &in, const std::string &out) {
    QProcess oracle;
    oracle.start(QStringLiteral(TESSARON_PYTHON), {QStringLiteral(KLDLP_ORACLE), command,
                                                   QString::fromStdString(in), QString::fromStdString(out)});
    // False after 60 seconds, and also when the interpreter could not be started.
    ASSERT_TRUE(oracle.waitForFinished(60000));
    // Checked before the exit code, which means nothing after a crash.
    ASSERT_EQ(oracle.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(oracle.exitCode(), 0) << oracle.readAllStandardError().toStdString();
}

// Uses EXPECT since ASSERT cannot return from a function with a result. A missing file or broken
// JSON gives an empty object, which then fails in the comparisons of the caller.
QJsonObject loadJson(const std::string &path) {
    QFile file(QString::fromStdString(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The file is flushed and closed when the QFile goes out of scope, so the oracle can read it as
// soon as this returns.
void saveJson(const std::string &path, const QJsonObject &object) {
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(object).toJson());
}

// Records as JSON objects keyed by member name; arrays are flattened to name0, name1, ...
QJsonObject toJson(const HeaderSettings &h) {
    // A double holds each float and each 32-bit integer exactly, so values can be compared without
    // a tolerance: 130.56f travels as 130.55999755859375 on both sides. The version, the layer
    // count and the offsets are left to offsetsJson().
    return {{"m_Tag", QString::fromStdString(h.m_Tag)},
            {"m_MachineName", QString::fromStdString(h.m_MachineName)},
            {"m_ResolutionX", h.m_ResolutionX},
            {"m_ResolutionY", h.m_ResolutionY},
            {"m_BedSizeX", double(h.m_BedSizeX)},
            {"m_BedSizeY", double(h.m_BedSizeY)},
            {"m_BedSizeZ", double(h.m_BedSizeZ)},
            {"m_TotalHeight", double(h.m_TotalHeight)},
            {"m_LayerHeight", double(h.m_LayerHeight)},
            {"m_BottomLayerCount", double(h.m_BottomLayerCount)},
            {"m_PrintTime", double(h.m_PrintTime)},
            {"m_Reserved1", double(h.m_Reserved1)},
            {"m_Reserved2", double(h.m_Reserved2)},
            {"m_LightPwm", h.m_LightPwm},
            {"m_BottomLightPwm", h.m_BottomLightPwm},
            {"m_EncryptionKey", double(h.m_EncryptionKey)},
            {"m_ModelSizeX", double(h.m_ModelSizeX)},
            {"m_ModelSizeY", double(h.m_ModelSizeY)},
            {"m_ModelSizeZ", double(h.m_ModelSizeZ)}};
}

// The fields that makeFixture() does not set, because they depend on how the file is laid out.
// They are taken from the writer's own header after encode() and compared with what the oracle
// found.
QJsonObject offsetsJson(const HeaderSettings &h) {
    return {{"m_Version", h.m_Version},
            {"m_LayerCount", double(h.m_LayerCount)},
            {"m_Preview1Offset", double(h.m_Preview1Offset)},
            {"m_Preview2Offset", double(h.m_Preview2Offset)},
            {"m_PrintParametersOffset", double(h.m_PrintParametersOffset)},
            {"m_PrintParametersSize", double(h.m_PrintParametersSize)},
            {"m_SlicerInfoOffset", double(h.m_SlicerInfoOffset)},
            {"m_SlicerInfoSize", double(h.m_SlicerInfoSize)},
            {"m_LayerDefsOffset", double(h.m_LayerDefsOffset)}};
}

QJsonObject toJson(const PrintParameters &p) {
    return {{"m_BottomLiftHeight", double(p.m_BottomLiftHeight)},
            {"m_BottomLiftSpeed", double(p.m_BottomLiftSpeed)},
            {"m_LiftHeight", double(p.m_LiftHeight)},
            {"m_LiftSpeed", double(p.m_LiftSpeed)},
            {"m_RetractSpeed", double(p.m_RetractSpeed)},
            {"m_VolumeMl", double(p.m_VolumeMl)},
            {"m_WeightG", double(p.m_WeightG)},
            {"m_Cost", double(p.m_Cost)},
            {"m_BottomLightOffDelay", double(p.m_BottomLightOffDelay)},
            {"m_LightOffDelay", double(p.m_LightOffDelay)},
            {"m_BottomLayerCount", double(p.m_BottomLayerCount)},
            {"m_ExposureTime", double(p.m_ExposureTime)},
            {"m_BottomExposureTime", double(p.m_BottomExposureTime)},
            {"m_CushionHeight", double(p.m_CushionHeight)},
            {"m_CushionSpeed", double(p.m_CushionSpeed)},
            {"m_CushionDelay", double(p.m_CushionDelay)},
            {"m_PrintParamTail", double(p.m_PrintParamTail)}};
}

QJsonObject toJson(const SlicerInfo &s) {
    QJsonObject o{{"m_ReservedWord1", double(s.m_ReservedWord1)},
                  {"m_SlicerStamp", double(s.m_SlicerStamp)},
                  {"m_ReservedWord2", double(s.m_ReservedWord2)},
                  {"m_ReservedWord3", double(s.m_ReservedWord3)},
                  {"m_ReservedCount1", double(s.m_ReservedCount1)},
                  {"m_ReservedCount2", double(s.m_ReservedCount2)},
                  {"m_ReservedWord4", double(s.m_ReservedWord4)},
                  {"m_BottomExposureTime", double(s.m_BottomExposureTime)},
                  {"m_ExposureTime", double(s.m_ExposureTime)},
                  {"m_ReservedWord5", double(s.m_ReservedWord5)},
                  {"m_ReservedWord6", double(s.m_ReservedWord6)},
                  {"m_ReservedWord7", double(s.m_ReservedWord7)}};
    for (int i = 0; i < 7; ++i) {
        o.insert(QStringLiteral("m_SlicerValues%1").arg(i), double(s.m_SlicerValues[i]));
    }
    return o;
}

// Leaves out the data address, the data size and the data, which the fixture does not know; the
// test of our writer compares address and size separately.
QJsonObject toJson(const LayerDef &e) {
    return {{"m_PositionZ", double(e.m_PositionZ)},         {"m_ExposureTime", double(e.m_ExposureTime)},
            {"m_LightOffDelay", double(e.m_LightOffDelay)}, {"m_LayerDataType", double(e.m_LayerDataType)},
            {"m_AreaFigure", double(e.m_AreaFigure)},       {"m_LayerArea", double(e.m_LayerArea)},
            {"m_ReservedWord1", double(e.m_ReservedWord1)}, {"m_ReservedWord2", double(e.m_ReservedWord2)}};
}

QJsonObject toJson(const LayerDefEx &x) {
    QJsonObject o{
        {"m_LiftHeight", double(x.m_LiftHeight)},         {"m_LiftSpeed", double(x.m_LiftSpeed)},
        {"m_ReservedFloat1", double(x.m_ReservedFloat1)}, {"m_ReservedFloat2", double(x.m_ReservedFloat2)},
        {"m_RetractSpeed", double(x.m_RetractSpeed)},     {"m_LightPwm", double(x.m_LightPwm)}};
    for (int i = 0; i < 5; ++i) {
        o.insert(QStringLiteral("m_ReservedFloats%1").arg(i), double(x.m_ReservedFloats[i]));
    }
    return o;
}

// Every key of expected holds the same value in actual.
void expectSame(const QJsonObject &expected, const QJsonObject &actual, const std::string &what) {
    // Only the expected keys are walked, so extra keys in actual are accepted. That lets the
    // oracle's one header object be compared with toJson() and offsetsJson() in turn. A missing
    // key ends the comparison, while a differing value is reported and the loop goes on.
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        ASSERT_TRUE(actual.contains(it.key())) << what << " lacks " << it.key().toStdString();
        // Compared as variants, so that a number kept as an integer on one side and as a double on
        // the other agrees when the value is the same.
        EXPECT_EQ(actual.value(it.key()).toVariant(), it.value().toVariant())
            << what << "." << it.key().toStdString();
    }
}

// The layer coding does not keep every gray level, so expected images pass through the same
// rounding before they are compared. The parameter is a copy, and the fixture keeps its original
// pixels.
Bytes quantized(Bytes gray) {
    for (uint8_t &g : gray) {
        g = quantizeGray(g);
    }
    return gray;
}

// Keeps the upper five bits of each channel, the part of a preview that survives coding: 77 (0x4D)
// becomes 72 (0x48), and 255 becomes 248.
Bytes previewBits(Bytes rgb) {
    for (uint8_t &c : rgb) {
        c &= 0xF8;
    }
    return rgb;
}

// A missing or non-string value gives empty bytes, which then differ from the expected image.
Bytes fromHex(const QJsonValue &value) {
    QByteArray raw = QByteArray::fromHex(value.toString().toLatin1());
    return Bytes(raw.begin(), raw.end());
}

// What goes into a file, as plain records and uncoded pictures. layers and grays run in parallel,
// one picture for each entry, and the single extended record stands for all layers.
struct Fixture {
    HeaderSettings header;
    PrintParameters params;
    SlicerInfo slicer;
    std::vector<LayerDef> layers;
    LayerDefEx extended;
    std::vector<Bytes> grays;
    std::vector<Bytes> previews;
    // Width, then height. The two pictures differ in both, so exchanged previews or exchanged
    // sides show up.
    unsigned previewSize[2][2] = {{12, 8}, {20, 6}};
};

// Builds four layers of 48 x 20 pixels and two previews. The key goes into the header only; the
// pictures are the same for every key, so a scrambled file must decode to the same pixels as a
// plain one.
Fixture makeFixture(unsigned key) {
    Fixture f;
    f.header.m_Tag = v4Tag;
    f.header.m_MachineName = "Oracle-9";
    f.header.m_ResolutionX = 48;
    f.header.m_ResolutionY = 20;
    f.header.m_BedSizeX = 130.56f;
    f.header.m_BedSizeY = 82.62f;
    f.header.m_BedSizeZ = 160;
    f.header.m_LayerHeight = 0.05f;
    // Four layers of 0.05 make 0.2, which is also the position of the last layer below.
    f.header.m_TotalHeight = 0.2f;
    f.header.m_BottomLayerCount = 2;
    f.header.m_PrintTime = 4321;
    f.header.m_Reserved1 = 7;
    f.header.m_LightPwm = 255;
    f.header.m_BottomLightPwm = 180;
    f.header.m_EncryptionKey = key;
    f.header.m_ModelSizeX = 12.5f;
    f.header.m_ModelSizeY = 7.25f;
    f.header.m_ModelSizeZ = 0.2f;

    f.params.m_BottomLiftHeight = 7;
    f.params.m_BottomLiftSpeed = 90;
    f.params.m_LiftHeight = 6;
    f.params.m_LiftSpeed = 180;
    f.params.m_RetractSpeed = 210;
    f.params.m_VolumeMl = 3.75f;
    f.params.m_WeightG = 4.1f;
    f.params.m_Cost = 0.123f;
    f.params.m_BottomLightOffDelay = 1.5f;
    f.params.m_LightOffDelay = 0.5f;
    f.params.m_BottomLayerCount = 2;
    f.params.m_ExposureTime = 2.2f;
    f.params.m_BottomExposureTime = 35;
    f.params.m_CushionHeight = 1.25f;
    f.params.m_CushionSpeed = 0.75f;
    f.params.m_CushionDelay = 0.25f;
    // Above the signed 32-bit range: it is 2882343476 as an unsigned number, and would come back
    // negative if some step treated it as an int.
    f.params.m_PrintParamTail = 0xABCD1234;

    f.slicer.m_SlicerStamp = SlicerInfo::SlicerStamp;
    f.slicer.m_SlicerValues[3] = 9.5f;
    f.slicer.m_ReservedCount1 = 3;
    f.slicer.m_ExposureTime = 2.2f;
    f.slicer.m_BottomExposureTime = 35;

    f.extended.m_LiftHeight = 6;
    f.extended.m_LiftSpeed = 180;
    f.extended.m_RetractSpeed = 210;
    f.extended.m_LightPwm = 255;

    for (unsigned i = 0; i < 4; ++i) {
        LayerDef entry;
        entry.m_PositionZ = 0.05f * static_cast<float>(i + 1);
        // The first two layers take the bottom values, in line with m_BottomLayerCount = 2 and
        // with the exposure times and delays in the print parameters.
        entry.m_ExposureTime = i < 2 ? 35.0f : 2.2f;
        entry.m_LightOffDelay = i < 2 ? 1.5f : 0.5f;
        entry.m_AreaFigure = 10 * i + 1;
        entry.m_LayerArea = 1000 + i;
        f.layers.push_back(entry);
        // The size has to repeat the header's resolution. The last argument is 0, 3, 6 and 9 for
        // the four layers.
        f.grays.push_back(patternImage(48, 20, 3 * i));
    }
    for (int i = 0; i < 2; ++i) {
        f.previews.push_back(
            patternPreview(f.previewSize[i][0], f.previewSize[i][1], static_cast<unsigned>(i)));
    }
    return f;
}

// Our reader returns exactly what the fixture holds.
void expectReadBack(KLDLPV4Read &reader, const Fixture &f) {
    expectSame(toJson(f.header), toJson(*reader.headerSettings()), "header");
    expectSame(toJson(f.params), toJson(*reader.printParameters()), "print parameters");
    expectSame(toJson(f.slicer), toJson(*reader.slicerInfo()), "slicer information");
    // Both counts are asserted before the loop, which indexes the reader's lists by the fixture's
    // layer number.
    ASSERT_EQ(reader.layerDef().size(), f.layers.size());
    ASSERT_EQ(reader.layerDefEx().size(), f.layers.size());
    for (size_t i = 0; i < f.layers.size(); ++i) {
        SCOPED_TRACE(i);
        expectSame(toJson(f.layers[i]), toJson(*reader.layerDef()[i]), "layer");
        expectSame(toJson(f.extended), toJson(*reader.layerDefEx()[i]), "extended layer");
        std::vector<unsigned char> image = reader.readLayerImage(
            reader.headerSettings(), reader.layerDef()[i], static_cast<int>(i), reader.layerDefEx()[i]);
        EXPECT_EQ(Bytes(image.begin(), image.end()), quantized(f.grays[i]));
    }
    ASSERT_EQ(reader.preViews().size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const PreView *preview = reader.preViews()[i];
        EXPECT_EQ(preview->m_ResolutionX, f.previewSize[i][0]);
        EXPECT_EQ(preview->m_ResolutionY, f.previewSize[i][1]);
        std::vector<unsigned char> rgb = preview->decodeImg(
            preview->m_ImageData.data(), static_cast<unsigned>(preview->m_ImageData.size()));
        EXPECT_EQ(Bytes(rgb.begin(), rgb.end()), previewBits(f.previews[i]));
    }
}

// The way from the oracle to our reader: the fixture is saved as JSON and raw picture files, the
// oracle makes a print file from them, and the reader must return the fixture. It runs with key 0
// and with a key that is not 0.
TEST(Kldlpv4Oracle, OracleFilesReadBackExactly) {
    for (unsigned key : {0u, 0x2468u}) {
        SCOPED_TRACE(key);
        TempFolder dir;
        Fixture f = makeFixture(key);
        QJsonArray layers;
        for (size_t i = 0; i < f.layers.size(); ++i) {
            const std::string gray = dir.file("layer" + std::to_string(i) + ".gray");
            writeBytes(gray, f.grays[i]);
            QJsonObject layer = toJson(f.layers[i]);
            // The JSON carries only the path of the picture, so the raw file has to be on disk
            // before the oracle runs.
            layer.insert("gray", QString::fromStdString(gray));
            layers.append(layer);
        }
        QJsonArray previews;
        for (int i = 0; i < 2; ++i) {
            const std::string rgb = dir.file("preview" + std::to_string(i) + ".rgb");
            writeBytes(rgb, f.previews[i]);
            previews.append(QJsonObject{{"m_ResolutionX", double(f.previewSize[i][0])},
                                        {"m_ResolutionY", double(f.previewSize[i][1])},
                                        {"rgb", QString::fromStdString(rgb)}});
        }
        // The extended record is not handed over, yet expectReadBack() looks for it in each layer.
        // Its 6, 180 and 210 equal the lift height, lift speed and retract speed in the print
        // parameters, and its 255 equals the header's m_LightPwm. A change to f.extended alone
        // would not reach the oracle, and the comparison would fail.
        saveJson(dir.file("records.json"), {{"header", toJson(f.header)},
                                            {"print_parameters", toJson(f.params)},
                                            {"slicer_info", toJson(f.slicer)},
                                            {"previews", previews},
                                            {"layers", layers}});
        const std::string path = dir.file("oracle.kldlpv4");
        runOracle("write", dir.file("records.json"), path);

        EXPECT_EQ(kldlp::CheckSum::instance()->checkFileSum(path.c_str()), 0);
        KLDLPV4Read reader;
        ASSERT_EQ(reader.openDlpFile(path, true), 0);
        ASSERT_EQ(reader.parseFile(), 0);
        expectReadBack(reader, f);
    }
}

// The opposite way: our writer makes the file, the oracle parses it, and its findings are compared
// both with the fixture and with the offsets the writer chose. Our reader then reads the same
// file, and at the end the file is damaged to see that the checks notice.
TEST(Kldlpv4Oracle, OurFilesParseInTheOracle) {
    TempFolder dir;
    Fixture f = makeFixture(0);
    const std::string path = dir.file("ours.kldlpv4");
    {
        KLDLPV4Write writer;
        ASSERT_EQ(writer.openDlpFile(path, false), 0);
        *writer.headerSettings() = f.header;
        // Has to follow the assignment of the whole header, which would overwrite the count with
        // the fixture's unset one.
        writer.headerSettings()->m_LayerCount = static_cast<unsigned>(f.layers.size());
        *writer.printParameters() = f.params;
        *writer.slicerInfo() = f.slicer;
        for (int i = 0; i < 2; ++i) {
            auto preview = std::make_shared<PreView>();
            preview->m_ResolutionX = f.previewSize[i][0];
            preview->m_ResolutionY = f.previewSize[i][1];
            std::vector<unsigned char> code =
                PreView::encodeImg(f.previews[i].data(), static_cast<unsigned>(f.previews[i].size()));
            // The length of the coded bytes, not of the pixels.
            preview->m_ImageLength = static_cast<unsigned>(code.size());
            preview->m_ImageData = code;
            writer.preViews().push_back(preview);
        }
        for (size_t i = 0; i < f.layers.size(); ++i) {
            // A copy, so that the data and the size set here, and the address the writer settles
            // later, stay out of the fixture used for comparison.
            auto entry = std::make_shared<LayerDef>(f.layers[i]);
            entry->m_Data = LayerDef::encodeCtbImage(
                f.grays[i].data(), static_cast<unsigned>(f.grays[i].size()), 0, static_cast<unsigned>(i));
            // The size covers the extended record in front of the coded data as well: eleven
            // 4-byte values are 44 bytes, so 100 coded bytes give 144.
            entry->m_DataSize = static_cast<unsigned>(entry->m_Data.size()) + 44;
            writer.layerDef().push_back(entry);
            writer.layerDefEx().push_back(std::make_shared<LayerDefEx>(f.extended));
        }
        // The oracle reads the file while the writer still exists, so everything must be on disk
        // when this returns.
        ASSERT_EQ(writer.encode(""), 0);

        runOracle("parse", path, dir.file("parsed.json"));
        const QJsonObject parsed = loadJson(dir.file("parsed.json"));
        EXPECT_TRUE(parsed.value("crc_ok").toBool());
        EXPECT_EQ(parsed.value("file_length").toDouble(), static_cast<double>(readBytes(path).size()));
        QJsonObject header = toJson(f.header);
        // The fixture's header has no layer count; the writer was given it separately.
        header.insert("m_LayerCount", double(f.layers.size()));
        expectSame(header, parsed.value("header").toObject(), "header");
        expectSame(offsetsJson(*writer.headerSettings()), parsed.value("header").toObject(),
                   "header offsets");
        EXPECT_EQ(parsed.value("header").toObject().value("m_Version").toInt(), 4);
        expectSame(toJson(f.params), parsed.value("print_parameters").toObject(), "print parameters");
        expectSame(toJson(f.slicer), parsed.value("slicer_info").toObject(), "slicer information");
        const QJsonArray layers = parsed.value("layers").toArray();
        // Asserted before the loop, which uses the oracle's layer number as an index into the
        // fixture and the writer.
        ASSERT_EQ(layers.size(), static_cast<int>(f.layers.size()));
        for (int i = 0; i < layers.size(); ++i) {
            SCOPED_TRACE(i);
            const QJsonObject layer = layers[i].toObject();
            expectSame(toJson(f.layers[i]), layer, "layer");
            // The address is known only to the writer, so its own entry serves as the expected
            // value.
            EXPECT_EQ(layer.value("m_DataAddress").toDouble(), double(writer.layerDef()[i]->m_DataAddress));
            EXPECT_EQ(layer.value("m_DataSize").toDouble(), double(writer.layerDef()[i]->m_DataSize));
            expectSame(toJson(f.extended), layer.value("ext").toObject(), "extended layer");
            EXPECT_EQ(fromHex(layer.value("gray")), quantized(f.grays[i]));
        }
        const QJsonArray previews = parsed.value("previews").toArray();
        ASSERT_EQ(previews.size(), 2);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(fromHex(previews[i].toObject().value("rgb")), previewBits(f.previews[i]));
            EXPECT_EQ(previews[i].toObject().value("m_ImageOffset").toDouble(),
                      double(writer.preViews()[i]->m_ImageOffset));
        }
    }

    // Our reader agrees with what went in, too.
    {
        // Opened with the check, so the writer's checksum has to satisfy our own code as well as
        // the oracle.
        KLDLPV4Read reader;
        ASSERT_EQ(reader.openDlpFile(path, true), 0);
        ASSERT_EQ(reader.parseFile(), 0);
        expectReadBack(reader, f);
    }

    // One flipped byte fails both checks.
    Bytes bytes = readBytes(path);
    // Flips a single bit, a change that a CRC-32 always detects.
    bytes[bytes.size() / 2] ^= 0x04;
    writeBytes(path, bytes);
    // The oracle must still end with exit code 0 here, as runOracle() asserts; the damage shows
    // only in crc_ok.
    runOracle("parse", path, dir.file("flipped.json"));
    EXPECT_FALSE(loadJson(dir.file("flipped.json")).value("crc_ok").toBool());
    // The CRC-32 check has its own code for a mismatch, while for the general check any result
    // other than 0 will do.
    EXPECT_EQ(kldlp::CheckSum::instance()->checkFileSumCrc32(path.c_str()), -5);
    EXPECT_NE(kldlp::CheckSum::instance()->checkFileSum(path.c_str()), 0);
}

}  // namespace
