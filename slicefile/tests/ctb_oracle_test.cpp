// Cross-checks against an independent CTB implementation (ctb_oracle.py): files our front end writes are
// parsed by it, files it writes are read by our reader.
#include "ctb/ctbread.h"
#include "slicefile_testing.h"
#include "writers/dlpctb.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// A failed ASSERT returns from this helper only: the failure is recorded, but the calling test
// runs on with whatever output exists.
void runOracle(const QString &command, const std::string &in, const std::string &out) {
    QProcess oracle;
    oracle.start(QStringLiteral(TESSARON_PYTHON),
                 {QStringLiteral(CTB_ORACLE), command, QString::fromStdString(in), QString::fromStdString(out)});
    ASSERT_TRUE(oracle.waitForFinished(60000));
    ASSERT_EQ(oracle.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(oracle.exitCode(), 0) << oracle.readAllStandardError().toStdString();
}

// ASSERT needs a void function, so a failed open is only an EXPECT here. Unreadable or invalid
// JSON yields an empty object, whose lookups give zeros and empty strings that fail the caller's
// checks.
QJsonObject loadJson(const std::string &path) {
    QFile file(QString::fromStdString(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The QFile closes when this returns, which flushes the text to disk before the oracle is started
// on it.
void saveJson(const std::string &path, const QJsonObject &object) {
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(object).toJson());
}

std::string hexOf(const Bytes &bytes) {
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size())).toHex().toStdString();
}

// Works on its own copy and returns it. Layer pixels are compared after this step because the
// stored form does not keep every gray level.
Bytes quantized(Bytes gray) {
    for (auto &g : gray) {
        g = quantizeGray(g);
    }
    return gray;
}

}  // namespace

TEST(CtbOracle, FilesOfOurFrontEndParseIndependently) {
    TempFolder dir;
    const std::string path = dir.file("job.ctb");
    const unsigned width = 33, height = 17, layers = 4;
    kldlp::DLPCTB writer;
    writer.m_FilePath = path;
    writer.m_LayerCount = layers;
    writer.m_MachineType = "Model-7";
    writer.m_Param.resolutionX = width;
    writer.m_Param.resolutionY = height;
    writer.m_Param.printTime = 5400;
    writer.m_Param.volume = 3.5f;
    writer.m_Param.weight = 4.25f;
    kldlp::DlpParameters &p = writer.m_Param.fileStructure.m_Parameters;
    p.m_Thickness = "0.05";
    // Units differ between settings and file. The normal exposure is in tenths of a second, so 25
    // is expected as 2.5, while the first-layer exposure of 40 is expected unchanged. Speeds are
    // multiplied by 60: 3 becomes 180 and 4 becomes 240.
    p.m_ExposureTime = 25;
    p.m_FirstExposureTime = 40;
    p.m_FirstLayerCount = 2;
    p.m_LightOffDelay = 3;
    p.m_LiftingSpeed = 3;
    p.m_LiftingDistance = 6;
    p.m_RetractSpeed = 4;
    p.m_BrightnessPVM = 230;
    p.m_FirstBrightnessPVM = 200;

    writer.start();
    std::vector<kldlp::KLdlpImage> pictures;
    std::vector<Bytes> previewBytes;
    // Three pictures of different widths are offered, but the file is expected to hold only the
    // first two.
    for (unsigned i = 0; i < 3; ++i) {
        kldlp::KLdlpImage picture(12 + i, 8, 3);
        Bytes rgb = patternPreview(12 + i, 8, i);
        std::copy(rgb.begin(), rgb.end(), picture.data->begin());
        previewBytes.push_back(rgb);
        pictures.push_back(picture);
    }
    writer.setPreImage(pictures);
    // Calls follow the order of a real job: start, previews, layers by ascending index, then
    // success, after which the result is read.
    for (unsigned i = 0; i < layers; ++i) {
        kldlp::KLdlpImage layer(int(width), int(height), 1);
        Bytes gray = patternImage(width, height, i);
        std::copy(gray.begin(), gray.end(), layer.data->begin());
        writer.setLayerImage(int(i), layer, 1000.0, 1, 0);
    }
    writer.success();
    ASSERT_EQ(writer.result(), kldlp::DLPWriter::ResultOk);

    const std::string json = dir.file("parsed.json");
    runOracle("parse", path, json);
    QJsonObject parsed = loadJson(json);
    QJsonObject header = parsed["header"].toObject();
    EXPECT_EQ(header["m_LayerCount"].toInt(), int(layers));
    EXPECT_EQ(header["m_ResolutionX"].toInt(), int(width));
    EXPECT_EQ(header["m_PrintTime"].toInt(), 5400);
    EXPECT_EQ(header["m_BottomLightPwm"].toInt(), 200);
    EXPECT_EQ(header["m_LightPwm"].toInt(), 230);
    EXPECT_DOUBLE_EQ(header["m_ExposureTime"].toDouble(), 2.5);
    // Read as a double because toInt gives 0 for a number beyond the int range, which would make a
    // large key look like none.
    EXPECT_NE(header["m_EncryptionKey"].toDouble(), 0);
    EXPECT_EQ(parsed["machine_name"].toString(), "Model-7");
    // The data must end exactly at the end of the file, with no stray bytes after it.
    EXPECT_EQ(parsed["data_end"].toInt(), parsed["file_length"].toInt());
    QJsonObject pp = parsed["print_parameters"].toObject();
    EXPECT_DOUBLE_EQ(pp["m_VolumeMl"].toDouble(), 3.5);
    EXPECT_DOUBLE_EQ(pp["m_LiftSpeed"].toDouble(), 180);
    EXPECT_DOUBLE_EQ(pp["m_RetractSpeed"].toDouble(), 240);
    EXPECT_DOUBLE_EQ(pp["m_LightOffDelay"].toDouble(), 3);
    EXPECT_DOUBLE_EQ(pp["m_BottomLightOffDelay"].toDouble(), 3);

    QJsonArray previews = parsed["previews"].toArray();
    ASSERT_EQ(previews.size(), 2);
    for (int i = 0; i < 2; ++i) {
        Bytes expected = previewBytes[size_t(i)];
        for (auto &b : expected) {
            // Previews keep five bits per color channel, so the low three are cleared before
            // comparing: 0xAF becomes 0xA8.
            b &= 0xF8;
        }
        EXPECT_EQ(previews[i].toObject()["pixels"].toString().toStdString(), hexOf(expected)) << i;
    }
    QJsonArray parsedLayers = parsed["layers"].toArray();
    ASSERT_EQ(parsedLayers.size(), int(layers));
    for (unsigned i = 0; i < layers; ++i) {
        QJsonObject layer = parsedLayers[int(i)].toObject();
        EXPECT_EQ(layer["gray"].toString().toStdString(), hexOf(quantized(patternImage(width, height, i)))) << i;
        // m_FirstLayerCount is 2, so layers 0 and 1 carry the first-layer exposure and the rest
        // the normal one.
        EXPECT_DOUBLE_EQ(layer["m_ExposureTime"].toDouble(), i < 2 ? 40 : 2.5);
        QJsonObject ext = layer["ext"].toObject();
        EXPECT_DOUBLE_EQ(ext["m_RetractSpeed"].toDouble(), 240);
        EXPECT_DOUBLE_EQ(ext["m_LightPwm"].toDouble(), 230);
    }
}

TEST(CtbOracle, FilesOfTheOracleReadBack) {
    TempFolder dir;
    const unsigned width = 21, height = 13;
    for (unsigned version : {2u, 3u}) {
        SCOPED_TRACE(version);
        QJsonArray layers;
        for (unsigned i = 0; i < 3; ++i) {
            // Pixels travel in raw files, and the JSON holds only their paths. The names repeat
            // for the second version, which overwrites them with the same patterns.
            const std::string raw = dir.file("layer" + std::to_string(i) + ".raw");
            writeBytes(raw, patternImage(width, height, i + 10));
            layers.append(QJsonObject{{"gray", QString::fromStdString(raw)},
                                      {"m_PositionZ", 0.05 * (i + 1)},
                                      {"m_ExposureTime", 2.0},
                                      {"ext", QJsonObject{{"m_LiftHeight", 7.0}, {"m_LightPwm", 99.0}}}});
        }
        QJsonArray previews;
        for (unsigned i = 0; i < 2; ++i) {
            const std::string raw = dir.file("preview" + std::to_string(i) + ".raw");
            writeBytes(raw, patternPreview(5, 3, i));
            previews.append(QJsonObject{{"rgb", QString::fromStdString(raw)}, {"m_ResolutionX", 5}, {"m_ResolutionY", 3}});
        }
        // These records name only the fields the test cares about; the layer count, for one, is
        // not given, yet three entries must come back. The nonzero key makes the reader recover
        // the layer pixels with a key it did not choose.
        QJsonObject records{
            {"header", QJsonObject{{"m_Version", int(version)},
                                   {"m_ResolutionX", int(width)},
                                   {"m_ResolutionY", int(height)},
                                   {"m_EncryptionKey", 987654321.0},
                                   {"m_PrintTime", 77},
                                   {"m_LayerHeight", 0.05}}},
            {"machine_name", "Oracle"},
            {"previews", previews},
            {"print_parameters", QJsonObject{{"m_LiftHeight", 5.0}, {"m_VolumeMl", 2.5}}},
            {"slicer_info", QJsonObject{{"m_AntiAliasFlag", 1}}},
            {"layers", layers}};
        const std::string json = dir.file("records.json");
        const std::string path = dir.file("oracle.ctb");
        saveJson(json, records);
        runOracle("write", json, path);

        CTB::CTBRead reader;
        ASSERT_EQ(reader.openDlpFile(path, true), 0);
        // The file must be opened and then parsed before the section getters below have anything
        // to return.
        ASSERT_TRUE(reader.parseFile());
        const CTB::HeaderSettings &h = *reader.headerSettings();
        EXPECT_EQ(h.m_Version, version);
        EXPECT_EQ(h.m_PrintTime, 77u);
        EXPECT_EQ(reader.slicerInfo().m_MachineName, "Oracle");
        EXPECT_FLOAT_EQ(reader.printParameters().m_VolumeMl, 2.5f);
        auto pics = reader.preViews();
        ASSERT_EQ(pics.size(), 2u);
        std::vector<unsigned char> rgb = pics[0]->decodeImg(pics[0]->m_ImageData.data(), pics[0]->m_ImageLength);
        Bytes expected = patternPreview(5, 3, 0);
        for (auto &b : expected) {
            b &= 0xF8;
        }
        EXPECT_EQ(Bytes(rgb.begin(), rgb.end()), expected);
        auto entries = reader.layerDef(true);
        ASSERT_EQ(entries.size(), 3u);
        for (unsigned i = 0; i < 3; ++i) {
            // A default LayerDefEx is enough here, since the image is found through the layer
            // entry and the header.
            std::vector<unsigned char> image = reader.readLayerImage(h, *entries[i], int(i), CTB::LayerDefEx());
            EXPECT_EQ(Bytes(image.begin(), image.end()), quantized(patternImage(width, height, i + 10))) << i;
        }
        auto extended = reader.layerDefEx();
        ASSERT_EQ(extended.size(), 3u);
        // Version 2 must still give three extended entries, but their values are compared only
        // from version 3 on.
        if (version >= 3) {
            EXPECT_FLOAT_EQ(extended[1]->m_LiftHeight, 7.0f);
            EXPECT_FLOAT_EQ(extended[1]->m_LightPwm, 99.0f);
            // The extended record carries its own copy of the layer entry, whose data address must
            // agree with the one in the layer table.
            EXPECT_EQ(extended[1]->m_LayerDef.m_DataAddress, entries[1]->m_DataAddress);
        }
    }
}
