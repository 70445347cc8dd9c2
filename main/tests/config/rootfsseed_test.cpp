// The seed of the simulated device root: the factory files a printer ships with must be complete and load.
#include <gtest/gtest.h>

#include <QSettings>
#include <QRegularExpression>
#include <QTextCodec>

#include <tuple>
#include <vector>

#include "configtestsupport.h"
#include "config/cuslangmanager.h"
#include "config/cussetting.h"
#include "config/klparsefilemanager.h"
#include "print/klprintfilekldlpv4.h"
#include "print/printfiledata.h"
#include "config/printparamater.h"
#include "testsupport.h"
#include "config/uiglobals.h"
#include "config/usercustominfo.h"

namespace {

// Checks the factory files of the simulated device root by loading them through the program's own
// readers and comparing the outcome with independent readings. For the machine file, data goes
// from the seeded file into the singleton store by parseFiles, and from there
// creatPrintParamaterFromFile fills a PrintParamater. The store, the print-parameter record and
// g_machineInfo are process-wide, so the fixture resets them around each test. Further tests hold
// the translations against English, the UI settings against what a first start writes, and the
// customisation file against a default record.
QStringList printParamaterKeys() {
    QStringList keys;
// #name turns each member's identifier into text, so a parameter added to the member list is at
// once demanded of every product group, with no list to keep here.
#define TESSARON_KEY_NAME(type, name, def, kind) keys << #name;
    TESSARON_PRINT_PARAMATER_MEMBERS(TESSARON_KEY_NAME)
#undef TESSARON_KEY_NAME
    return keys;
}

// googletest makes a new fixture object for each test, so root is in place before SetUp and
// outlives TearDown; what a test does to the seeded files does not reach the next one.
class RootfsSeedTest : public ::testing::Test {
protected:
    void SetUp() override {
        copySeedInto(root);
        // The store is a singleton and may still hold what an earlier test loaded; without this,
        // old values could stand in for keys the seed lacks.
        store()->clear();
        // Taken before a test loads a machine file, so that TearDown can put back the state from
        // before the test.
        savedInfo = g_machineInfo;
    }
    void TearDown() override {
        store()->clear();
        writePrintParamater(PrintParamater());
        g_machineInfo = savedInfo;
    }
    static KLParseFileManager *store() { return KLParseFileManager::getInstance(); }

    TempDeviceRoot root;
    MachineInfo savedInfo;
};

TEST_F(RootfsSeedTest, MachineParameterFileHoldsEveryKeyInEveryProduct) {
    // The backup must match the main file exactly, so a change to one seed has to be made in the
    // other as well.
    EXPECT_EQ(root.read(TORVE_MACHINE_FILE_PATH), root.read(TOVRE_MACHINE_BAK_FILE_PATH));
    // This reading does not go through the store, so a key the store would fill in or skip still
    // shows up as missing here.
    const QJsonObject ini = readIniIndependently(hostPath(root, TORVE_MACHINE_FILE_PATH));
    EXPECT_FALSE(ini.value("Version").toObject().value("currentVersion").toString().isEmpty());
    QStringList products;
    for (const QString &group : ini.keys()) {
        // Every group apart from these two counts as a product. A new shared group must be
        // excluded here and in the next test, or it will be checked as if it were a machine.
        if (group != "Version" && group != "AdaptiveParameters") {
            products << group;
        }
    }
    // Stops the test when the groups were not found; with an empty list the loop below would run
    // no checks and pass.
    ASSERT_GE(products.size(), 2);
    for (const QString &product : products) {
        const QJsonObject keys = ini.value(product).toObject();
        for (const QString &key : printParamaterKeys()) {
            EXPECT_TRUE(keys.contains(key)) << product.toStdString() << " lacks " << key.toStdString();
        }
        // The group name and the TorveMachine value inside it must be the same text, because the
        // group is picked by product name and the record then carries the value.
        EXPECT_EQ(keys.value("TorveMachine").toString(), product);

        // Without the clear, keys from the product loaded before could remain and hide a fault in
        // this one.
        store()->clear();
        store()->parseFiles(product);
        const PrintParamater p = creatPrintParamaterFromFile();
        EXPECT_EQ(p.TorveMachine, product.toStdString());
        EXPECT_GT(p.PrintExposure, 0.0f);
        EXPECT_GT(p.OriginalResolutionX, 0);
        EXPECT_GT(p.PixelX, 0.0f);
        // Equal limits pass; only a maximum below its minimum fails.
        EXPECT_GE(p.MaxCurrent, p.MinCurrent);
        EXPECT_GE(p.MaxInitExposure, p.MinInitExposure);
    }
    for (const QString &key : printParamaterKeys()) {
        // These keys are demanded twice: in each product group by the loop above, and here once
        // more in the shared AdaptiveParameters group.
        if (key.startsWith("Adaptive")) {
            EXPECT_TRUE(ini.value("AdaptiveParameters").toObject().contains(key)) << key.toStdString();
        }
    }
    EXPECT_EQ(g_machineInfo.version, "1.0.8");
}

// A machine of each product accepts a small file made for it: the seeded heights leave room to print.
TEST_F(RootfsSeedTest, EveryProductAcceptsASmallFileOfItsOwn) {
    const QJsonObject ini = readIniIndependently(hostPath(root, TORVE_MACHINE_FILE_PATH));
    // The empty file brings the directory into being, because writeJobFile below gets a plain host
    // path.
    root.write("/mnt/UDISK/.keep", "");
    const std::string path = root.path("/mnt/UDISK/small.kldlpv4");
    for (const QString &product : ini.keys()) {
        if (product == "Version" || product == "AdaptiveParameters") {
            continue;
        }
        SCOPED_TRACE(product.toStdString());
        store()->clear();
        store()->parseFiles(product);
        // The record is made from the product just loaded and serves both to size the job file and
        // to parse it, so the two agree on the resolution.
        const PrintParamater p = creatPrintParamaterFromFile();
        JobFile file;
        file.width = p.OriginalResolutionX;
        file.height = p.OriginalResolutionY;
        // Four entries of 40 give a job of four layers, which is the SliceLayerCount expected
        // below.
        file.centroids.assign(4, 40);
        file.patterned = false;
        // The same path is written again for each product, so the file must be rewritten before
        // the job is parsed; otherwise the job would have the previous product's resolution.
        writeJobFile(path, file);
        KLPrintFileKldlpv4 job(QString::fromStdString(path), p, false);
        EXPECT_TRUE(job.parsePrintFile(QString::fromStdString(path)));
        // The outcome is read from the shared print-file data as well as from the return value,
        // since parsing must leave both in agreement.
        EXPECT_TRUE(readPrintFileData().ParseResult);
        EXPECT_EQ(readPrintFileData().SliceLayerCount, 4);
    }
}

// Every language the screens offer has a file with every English key, none empty, placeholders kept.
TEST_F(RootfsSeedTest, EveryOfferedLanguageHasACompleteTranslation) {
    // Reads a translation twice: first as raw bytes to check the encoding, then through QSettings
    // to get the texts. A file that cannot be opened is reported and gives an empty map, so the
    // caller goes on and reports the missing keys too.
    const auto load = [&](const QString &code) {
        const QString path = hostPath(root, (std::string(TRANSLATION_DIR) + "trans_" + code.toStdString() + ".ini").c_str());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << code.toStdString();
        const QByteArray bytes = f.readAll();
        // The converter replaces malformed bytes without an error, so the count in state is what
        // reveals them.
        QTextCodec::ConverterState state;
        QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
        EXPECT_EQ(state.invalidChars, 0) << code.toStdString();
        QMap<QString, QVariant> texts;
        QSettings s(path, QSettings::IniFormat);
        // Must come before the first key is read, or QSettings would not take the file's bytes as
        // UTF-8.
        s.setIniCodec("UTF-8");
        for (const QString &key : s.allKeys()) {
            texts.insert(key, s.value(key));
        }
        return texts;
    };
    // Matches a percent sign with one digit, such as %1, and the printf forms %d and %s.
    const QRegularExpression placeholder("%\\d|%[ds]");
    const auto placeholders = [&](const QString &text) {
        QStringList found;
        for (auto it = placeholder.globalMatch(text); it.hasNext();) {
            found << it.next().captured();
        }
        // Sorting lets a translation change the order but not the set: "%2 of %1" and "%1 / %2"
        // both give %1, %2, while a dropped or doubled placeholder makes the lists differ.
        found.sort();
        return found;
    };
    const QMap<QString, QVariant> english = load("en");
    // English is the yardstick for all the rest, so a file that loads empty or cut short must end
    // the test here instead of making the comparisons trivial.
    ASSERT_GT(english.size(), 200);
    for (const char *key : {"print", "setting", "objModelMismatchMachine", "objVerTooLowPleaseUpgrade",
                            "objModelDataErr", "prntFileGetModelDataErr"}) {
        EXPECT_TRUE(english.contains(key)) << key;
    }
    // Adding or removing a language means changing this number too.
    ASSERT_EQ(languageTable().size(), 14);
    for (const auto &row : languageTable()) {
        const std::string code = row.first.toStdString();
        const QMap<QString, QVariant> texts = load(row.first);
        for (auto it = english.begin(); it != english.end(); ++it) {
            // A key the translation lacks gives an invalid QVariant, which fails both the type
            // check and the empty check below.
            const QVariant value = texts.value(it.key());
            // An unquoted comma would make a list, which reads as an empty text.
            EXPECT_EQ(value.userType(), QMetaType::QString) << code << " " << it.key().toStdString();
            EXPECT_FALSE(value.toString().trimmed().isEmpty()) << code << " lacks " << it.key().toStdString();
            EXPECT_EQ(placeholders(value.toString()), placeholders(it.value().toString()))
                << code << " " << it.key().toStdString();
        }
        // The other direction: together with the loop above, this makes the two key sets equal, so
        // a misspelt or outdated key is found.
        for (const QString &key : texts.keys()) {
            EXPECT_TRUE(english.contains(key)) << code << " has a key English lacks: " << key.toStdString();
        }
    }
    // The setting holds the language's display name, not its code, so this also covers the way
    // from name to translation file.
    writeFresh(root, TORVE_UI_CONFIG_FILE_PATH, "[General]\ncurrentLang=Deutsch\n");
    {
        CusLangManager manager;
        EXPECT_EQ(g_curLangManager.text("print"), "Drucken");
    }
    // These are the INI escapes QSettings uses for characters beyond Latin-1. The doubled
    // backslashes put the escapes themselves into the file and leave the decoding to QSettings.
    writeFresh(root, TORVE_UI_CONFIG_FILE_PATH, "[General]\ncurrentLang=\\x7b80\\x4f53\\x4e2d\\x6587\n");
    CusLangManager manager;
    EXPECT_EQ(g_curLangManager.text("print"), QString::fromUtf8("打印"));
    EXPECT_EQ(g_curLangManager.text("otherSetReset"), QString::fromUtf8("恢复出厂设置"));
}

// The texts that stand beside a value with its own unit label (a print parameter's title, the maintenance
// screen's hours left) name no unit in brackets themselves, in any language: the unit would show twice.
TEST_F(RootfsSeedTest, TextsBesideAUnitNameNoUnitOfTheirOwn) {
    // Takes ASCII and full-width brackets with optional spaces, but only at the end of the text:
    // "Exposure (s)" matches, "Exposure (max)" and "(s) Exposure" do not. A unit spelt in a new
    // language's script must be added to the list.
    const QRegularExpression bracketedUnit(QString::fromUtf8(
        "[(（]\\s*(s|sn|с|秒|초|mm|мм|毫米|h|u|ч|sa|時間|小時|小时|시간)\\s*[)）]\\s*$"));
    // An invalid pattern matches nothing, so without this check every text below would pass.
    ASSERT_TRUE(bracketedUnit.isValid());
    const char *const keys[] = {"paraSetIniExp",        "paraSetLightOnDelay",  "paraSetPrntExp",
                                "paraSetPrntRiseHeight", "paraSetMotorSpeed",    "paraSetBottomExpLayer",
                                "paraSetCushionHeight", "paraSetCushionMotorSpeed", "paraSetCushionDelay",
                                "maintPageRemain"};
    for (const auto &row : languageTable()) {
        QSettings texts(hostPath(root, (std::string(TRANSLATION_DIR) + "trans_" + row.first.toStdString() + ".ini").c_str()),
                        QSettings::IniFormat);
        texts.setIniCodec("UTF-8");
        for (const char *key : keys) {
            const QString text = texts.value(key).toString();
            // A missing key reads as empty text, which holds no unit and would slip through the
            // next check.
            EXPECT_FALSE(text.isEmpty()) << row.first.toStdString() << " " << key;
            EXPECT_FALSE(bracketedUnit.match(text).hasMatch())
                << row.first.toStdString() << " " << key << ": " << text.toStdString();
        }
    }
}

TEST_F(RootfsSeedTest, UiSettingsSeedIsWhatTheFirstStartWrites) {
    const std::string seed = root.read(TORVE_UI_CONFIG_FILE_PATH);
    QSettings shipped(hostPath(root, TORVE_UI_CONFIG_FILE_PATH), QSettings::IniFormat);
    // Keys and values are gathered in a map, so the order of the lines in the two files does not
    // matter. This must be done before the shipped file is removed below.
    QVariantMap expected;
    for (const QString &key : shipped.allKeys()) {
        expected.insert(key, shipped.value(key));
    }
    // The seed stands for one particular start: this flag off, a default customisation record and
    // the machine name QX31.
    g_isDunmarraMachine = false;
    g_userCustomInfo = UserCustomInfo();
    editPrintParamater([](PrintParamater &p) { p.TorveMachine = "QX31"; });
    // With the file gone, the CusSetting made next has to write its settings anew; it is destroyed
    // again before the result is read.
    root.remove(TORVE_UI_CONFIG_FILE_PATH);
    { CusSetting first; }
    QSettings written(hostPath(root, TORVE_UI_CONFIG_FILE_PATH), QSettings::IniFormat);
    QVariantMap actual;
    for (const QString &key : written.allKeys()) {
        actual.insert(key, written.value(key));
    }
    EXPECT_EQ(actual, expected);

    // The other seeds: Wi-Fi opening lines without any saved network, layer pictures off.
    const std::string wpa = root.read("/etc/wifi/wpa_supplicant.conf");
    // Counts line ends, so a line added to the seed, even a blank one, fails here.
    EXPECT_EQ(std::count(wpa.begin(), wpa.end(), '\n'), 4);
    // Looks for the bare word, so even a comment line that mentions it would fail.
    EXPECT_EQ(wpa.find("network"), std::string::npos);
    EXPECT_NE(root.read("/usr/bin/Tessaron/SaveSliceLayer.ini").find("isSaveSliceLayer=false"), std::string::npos);
}

}  // namespace

namespace {

// The seeded customisation file names every switch at its default, so a build reads the same record with or
// without it.
TEST_F(RootfsSeedTest, CustomisationSeedGivesTheDefaults) {
    // Parsing an absent file switches everything off instead of giving the defaults, so the
    // comparisons below would fail without showing the cause.
    ASSERT_TRUE(root.exists(USER_CUSTOM_FILE_PATH));
    // The fixture does not look after this global, so the test saves it and restores it before the
    // comparisons.
    const UserCustomInfo saved = g_userCustomInfo;
    g_userCustomInfo.isCustom = true;  // so a value left over could not pass for a default
    g_userCustomInfo.needWifi = false;
    parseUserCustom();
    const UserCustomInfo read = g_userCustomInfo;
    g_userCustomInfo = saved;
    const UserCustomInfo def;
    // The rows are listed by hand: a member added to UserCustomInfo is compared only once it has a
    // row here or in the table below.
    for (const auto &[name, got, want] : std::vector<std::tuple<const char *, QString, QString>>{
             {"configVersion", read.configVersion, def.configVersion}, {"email", read.email, def.email},
             {"website", read.website, def.website}, {"Tel", read.Tel, def.Tel},
             {"machineSeries", read.machineSeries, def.machineSeries},
             {"deviceCtrlName", read.deviceCtrlName, def.deviceCtrlName},
             {"kldlpAlias", read.kldlpAlias, def.kldlpAlias}, {"kllineAlias", read.kllineAlias, def.kllineAlias},
             {"kldlpv4Alias", read.kldlpv4Alias, def.kldlpv4Alias},
             {"languageArray", read.languageArray, def.languageArray}}) {
        EXPECT_EQ(got, want) << name;
    }
    // Switches are converted to int, 0 or 1, so that they can share one table with the numbers.
    for (const auto &[name, got, want] : std::vector<std::tuple<const char *, int, int>>{
             {"motorSpeed", read.motorSpeed, def.motorSpeed},
             {"openLightTime", read.openLightTime, def.openLightTime},
             {"closeLightTime", read.closeLightTime, def.closeLightTime},
             {"isCustom", read.isCustom, def.isCustom}, {"needWifi", read.needWifi, def.needWifi},
             {"motorAging", read.motorAging, def.motorAging}, {"screenAging", read.screenAging, def.screenAging},
             {"needQRcode", read.needQRcode, def.needQRcode},
             {"statusBarWifi", read.statusBarWifi, def.statusBarWifi},
             {"statusBarIOT", read.statusBarIOT, def.statusBarIOT}, {"needCamera", read.needCamera, def.needCamera},
             {"needWarm", read.needWarm, def.needWarm},
             {"needCompanyInfo", read.needCompanyInfo, def.needCompanyInfo},
             {"IPAddress", read.IPAddress, def.IPAddress},
             {"customCompanyInfo", read.customCompanyInfo, def.customCompanyInfo},
             {"needImage", read.needImage, def.needImage},
             {"needTimelapsePhoto", read.needTimelapsePhoto, def.needTimelapsePhoto},
             {"needDeviceProtection", read.needDeviceProtection, def.needDeviceProtection},
             {"needCorrection", read.needCorrection, def.needCorrection},
             {"needOnlineModelLibrary", read.needOnlineModelLibrary, def.needOnlineModelLibrary},
             {"needCustomSkin", read.needCustomSkin, def.needCustomSkin},
             {"needChangeImage", read.needChangeImage, def.needChangeImage},
             {"needImageScale", read.needImageScale, def.needImageScale},
             {"showLightSet", read.showLightSet, def.showLightSet},
             {"autoFeedShow", read.autoFeedShow, def.autoFeedShow},
             {"showTorveBox", read.showTorveBox, def.showTorveBox},
             {"showAirPurify", read.showAirPurify, def.showAirPurify},
             {"showRemoteUpdate", read.showRemoteUpdate, def.showRemoteUpdate},
             {"feedBackTip", read.feedBackTip, def.feedBackTip},
             {"liquidStatusTip", read.liquidStatusTip, def.liquidStatusTip},
             {"tempCheckTip", read.tempCheckTip, def.tempCheckTip},
             {"hasCustomTranslation", read.hasCustomTranslation, def.hasCustomTranslation}}) {
        EXPECT_EQ(got, want) << name;
    }
}

}  // namespace
