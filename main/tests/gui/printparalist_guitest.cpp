// The paged parameter list (screen 42): rows and pages by print mode, the values as rows show them, the
// page kept across the editor and across a change of print mode, the rows locked during a print, and the
// way from the print screen through the list and the editor into the running job and back.
#include "printscreenfixture.h"

#include <QFile>

#include <algorithm>
#include <cmath>

#include "klWidgets/printcustomparasetwidget.h"

namespace {

const char kCushions[] =
    "CushionSpeed=20\nCushionDelayLight=1.5\nCushionThickness=2\nCushionMinSpeed=10\nCushionMaxSpeed=100\n"
    "CushionMinDelayLight=0\nCushionMaxDelayLight=5\nCushionMinThickness=1\nCushionMaxThickness=8\n"
    "AdaptiveMinCushionSpeed=10\nAdaptiveMaxCushionSpeed=100\n";

class PrintParaListTest : public PrintScreenTest {
protected:
    void useMode(const char *mode) { useMachineFile(std::string("PrintMode=") + mode + "\n" + kCushions); }
    void openList() {
        showScreen(EN_WIDGET_PRINT_CUSTOM_PARA_SET);
        ASSERT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_PRINT_CUSTOM_PARA_SET);
    }
    void back() {
        clickObj(btn_return);
        screen->advance(40);
    }
    // The titles of the rows shown, top to bottom.
    static std::vector<std::string> rowTitles() {
        std::vector<std::string> out;
        lv_obj_t *area = PrintCustomParaSetWidget::listArea();
        for (uint32_t i = 0; area && i < lv_obj_get_child_cnt(area); ++i) {
            out.push_back(text(lv_obj_get_child(lv_obj_get_child(area, static_cast<int32_t>(i)), 0)));
        }
        return out;
    }
    // The value and unit a row shows.
    static std::string rowValue(int optionIndex) {
        lv_obj_t *row = PrintCustomParaSetWidget::rowOf(optionIndex);
        lv_obj_t *right = row ? lv_obj_get_child(row, 1) : nullptr;
        return right ? text(lv_obj_get_child(right, 1)) + " " + text(lv_obj_get_child(right, 0)) : "";
    }
    static bool indicatorReads(const char *pages) { return lvtest::findByText(lv_scr_act(), pages) != nullptr; }
    // The seed's machine file and its factory copy, loaded for a product as start-up loads them.
    void useSeededMachine(const char *product) {
        for (const char *file : {"/usr/bin/Tessaron/torvemachine.ini", "/usr/bin/Tessaron/torvemachine-bak.ini"}) {
            QFile seed(QString(TESSARON_SIM_ROOTFS) + file);
            ASSERT_TRUE(seed.open(QIODevice::ReadOnly));
            writeFresh(root, file, seed.readAll().toStdString());
        }
        KLParseFileManager::getInstance()->clear();
        KLParseFileManager::getInstance()->parseFiles(product);
        creatPrintParamaterFromFile();
    }
    QJsonObject group(const char *product) const {
        return readIniIndependently(hostPath(root, "/usr/bin/Tessaron/torvemachine.ini")).value(product).toObject();
    }
    // The keys of after whose text differs from before, as "key=text after".
    static std::vector<std::string> changedKeys(const QJsonObject &before, const QJsonObject &after) {
        std::vector<std::string> out;
        for (const QString &key : after.keys()) {
            if (before.value(key) != after.value(key)) {
                out.push_back((key + "=" + after.value(key).toString()).toStdString());
            }
        }
        for (const QString &key : before.keys()) {
            if (!after.contains(key)) {
                out.push_back((key + " gone").toStdString());
            }
        }
        return out;
    }
    // Turns the list to the page that shows the parameter's row.
    void showRow(int optionIndex) {
        const int page = optionIndex / PrintCustomParaSetWidget::kRowsPerPage + 1;
        for (int tries = 0; tries < 4 && PrintCustomParaSetWidget::currentPage() != page; ++tries) {
            turn(PrintCustomParaSetWidget::currentPage() < page);
        }
        ASSERT_NE(PrintCustomParaSetWidget::rowOf(optionIndex), nullptr) << optionIndex;
    }
    // From the list, the editor of one parameter.
    void openEditor(int optionIndex) {
        showRow(optionIndex);
        clickObj(PrintCustomParaSetWidget::rowOf(optionIndex));
        ASSERT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_PRINT_OPTION) << optionIndex;
    }
    // The editor's Reset: it restores its parameter and goes back to the list.
    void resetInEditor() {
        clickObj(PrintOptionWidget::view().resetBtn);
        screen->advance(40);
        ASSERT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_PRINT_CUSTOM_PARA_SET);
    }
    void turn(bool down) {
        // The indicator's buttons: up above, down below the "n/m" label.
        lv_obj_t *label = nullptr;
        for (const char *t : {"1/1", "1/2", "2/2", "1/3", "2/3", "3/3"}) {
            label = label ? label : lvtest::findByText(lv_scr_act(), t);
        }
        ASSERT_NE(label, nullptr);
        lv_obj_t *box = lv_obj_get_parent(label);
        clickObj(lv_obj_get_child(box, down ? 1 : 0));
    }
};

// Every parameter of both machines as the seeded machine files hold them: one step up on the editor and OK
// change that one key in the file and no other; Reset then brings back the factory group word for word.
TEST_F(PrintParaListTest, OneStepChangesItsOwnKeyAloneAndResetRestoresTheFactoryGroup) {
    struct Row {
        int option;
        const char *key;
        const char *qx31;  // the key's text after one step up, per machine
        const char *qv58p;
    };
    // A cushion value steps by whole numbers from what is stored: the factory 1.5 becomes 2.5.
    const Row rows[] = {
        {printpara::kInitExposure, "InitExposure", "36", "41"},
        {printpara::kDelayLight, "DelayLight", "2", "2"},
        {printpara::kPrintExposure, "PrintExposure", "26", "31"},
        {printpara::kPrintHeight, "PrintHeight", "7", "9"},
        {printpara::kEleSpeed, "EleSpeed", "4", "4"},
        {printpara::kBottomExposureNum, "BottomExposureNum", "6", "7"},
        {printpara::kCushionThickness, "CushionThickness", "2.5", "2.5"},
        {printpara::kCushionSpeed, "CushionSpeed", "3.0", "3.0"},
        {printpara::kCushionDelayLight, "CushionDelayLight", "2.0", "2.0"},
    };
    struct Machine {
        const char *product;
        lv_coord_t w;
        lv_coord_t h;
    };
    for (const Machine &m : {Machine{"QX31", 320, 240}, Machine{"QV58P", 240, 320}}) {
        SCOPED_TRACE(m.product);
        const bool qx31 = std::string(m.product) == "QX31";
        for (const Row &row : rows) {
            SCOPED_TRACE(row.key);
            useSeededMachine(m.product);
            const QJsonObject factory = group(m.product);
            ASSERT_EQ(factory.value("CushionSpeed").toString(), "2.0");
            startScreens(m.w, m.h);
            openList();
            showRow(row.option);
            clickObj(PrintCustomParaSetWidget::rowOf(row.option));
            ASSERT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_PRINT_OPTION);
            clickObj(PrintOptionWidget::view().plusBtn);
            clickObj(PrintOptionWidget::view().okBtn);
            ASSERT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_PRINT_OPTION);

            const std::string stepped = std::string(row.key) + "=" + (qx31 ? row.qx31 : row.qv58p);
            EXPECT_EQ(changedKeys(factory, group(m.product)), std::vector<std::string>{stepped});

            clickObj(PrintOptionWidget::view().resetBtn);
            screen->advance(40);
            ASSERT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_PRINT_CUSTOM_PARA_SET);
            EXPECT_EQ(changedKeys(factory, group(m.product)), std::vector<std::string>{});
            showRow(printpara::kInitExposure);  // the page is kept for the whole run: back to the first
            stopScreens();
        }
    }
}

// Reset works in every editor whatever was reset before it, on both machines: every parameter stepped up
// and saved in its editor, then reset one after the other (the last saved first, then in the list's order):
// each reset brings its own key back to the factory text and leaves the keys not yet reset as saved.
TEST_F(PrintParaListTest, ResetWorksInEveryEditorWhateverWasResetBefore) {
    const char *const keys[] = {"InitExposure",      "DelayLight",   "PrintExposure",    "PrintHeight", "EleSpeed",
                                "BottomExposureNum", "CushionThickness", "CushionSpeed", "CushionDelayLight"};
    const std::vector<int> everyOption = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<int> backwards = {8, 7, 6, 5, 4, 3, 2, 1, 0};
    struct Machine {
        const char *product;
        lv_coord_t w;
        lv_coord_t h;
    };
    for (const Machine &m : {Machine{"QX31", 320, 240}, Machine{"QV58P", 240, 320}}) {
        for (const std::vector<int> *order : {&backwards, &everyOption}) {
            SCOPED_TRACE(std::string(m.product) + (order == &backwards ? " last saved first" : " in list order"));
            useSeededMachine(m.product);
            const QJsonObject factory = group(m.product);
            startScreens(m.w, m.h);
            openList();
            for (int option : everyOption) {
                openEditor(option);
                clickObj(PrintOptionWidget::view().plusBtn);
                clickObj(PrintOptionWidget::view().okBtn);
                back();
            }
            std::vector<std::string> stillChanged = changedKeys(factory, group(m.product));
            ASSERT_EQ(stillChanged.size(), everyOption.size());
            for (int option : *order) {
                SCOPED_TRACE(keys[option]);
                openEditor(option);
                resetInEditor();
                const std::string prefix = std::string(keys[option]) + "=";
                stillChanged.erase(std::remove_if(stillChanged.begin(), stillChanged.end(),
                                                  [&](const std::string &k) { return k.rfind(prefix, 0) == 0; }),
                                   stillChanged.end());
                EXPECT_EQ(changedKeys(factory, group(m.product)), stillChanged);
            }
            showRow(printpara::kInitExposure);  // the page is kept for the whole run: back to the first
            stopScreens();
        }
    }
}

// A cushion value the machine file holds with a fraction: the list and the editor show it as stored, a whole
// step keeps the fraction (and never goes past a limit), and a save of another parameter keeps it.
TEST_F(PrintParaListTest, ACushionFractionIsShownAsStoredAndKeptBySavesOfOthers) {
    struct Machine {
        const char *product;
        lv_coord_t w;
        lv_coord_t h;
    };
    for (const Machine &m : {Machine{"QX31", 320, 240}, Machine{"QV58P", 240, 320}}) {
        SCOPED_TRACE(m.product);
        useSeededMachine(m.product);
        ASSERT_EQ(group(m.product).value("CushionThickness").toString(), "1.5");
        startScreens(m.w, m.h);
        openList();

        // The exposure saved: the cushion height stays 1.5 in the file.
        openEditor(printpara::kPrintExposure);
        clickObj(PrintOptionWidget::view().plusBtn);
        clickObj(PrintOptionWidget::view().okBtn);
        back();
        EXPECT_EQ(group(m.product).value("CushionThickness").toString(), "1.5");

        showRow(printpara::kCushionThickness);
        EXPECT_EQ(rowValue(printpara::kCushionThickness), "1.5 mm");
        openEditor(printpara::kCushionThickness);
        EXPECT_EQ(text(PrintOptionWidget::view().valueLabel), "1.5 mm");
        clickObj(PrintOptionWidget::view().plusBtn);
        EXPECT_EQ(text(PrintOptionWidget::view().valueLabel), "2.5 mm");
        clickObj(PrintOptionWidget::view().okBtn);
        EXPECT_EQ(group(m.product).value("CushionThickness").toString(), "2.5");
        clickObj(PrintOptionWidget::view().minusBtn);
        clickObj(PrintOptionWidget::view().okBtn);
        EXPECT_EQ(text(PrintOptionWidget::view().valueLabel), "1.5 mm");
        EXPECT_EQ(group(m.product).value("CushionThickness").toString(), "1.5");
        back();
        EXPECT_EQ(rowValue(printpara::kCushionThickness), "1.5 mm");

        // The cushion speed (2.0, at least 0.5): down to 1, and no step below the minimum that the facade would
        // store in its place.
        openEditor(printpara::kCushionSpeed);
        clickObj(PrintOptionWidget::view().minusBtn);
        clickObj(PrintOptionWidget::view().minusBtn);
        EXPECT_EQ(text(PrintOptionWidget::view().valueLabel), "1 mm/s");
        clickObj(PrintOptionWidget::view().okBtn);
        EXPECT_EQ(group(m.product).value("CushionSpeed").toString(), "1.0");
        back();
        EXPECT_EQ(rowValue(printpara::kCushionSpeed), "1 mm/s");
        showRow(printpara::kInitExposure);
        stopScreens();
    }
}

// A row's caption is its title as the translation gives it; the translations name no unit in brackets, which
// the row shows beside its value.
TEST_F(PrintParaListTest, ACaptionIsItsTitleAsTheTranslationGivesIt) {
    struct Case {
        const char *language;
        int option;
        const char *caption;
    };
    const Case cases[] = {
        {"en", printpara::kInitExposure, "Bottom exposure"},
        {"de", printpara::kPrintHeight, "Hubhöhe"},
        {"jp", printpara::kInitExposure, "底面露光"},
        {"jp", printpara::kPrintHeight, "リフト高さ"},
        {"ru", printpara::kPrintExposure, "Засветка"},
        {"ru", printpara::kPrintHeight, "Высота подъёма"},
        {"zh", printpara::kPrintHeight, "抬升高度"},
        {"ft", printpara::kDelayLight, "熄燈延遲"},
        {"kr", printpara::kInitExposure, "바닥 노광"},
        {"tm", printpara::kInitExposure, "Alt pozlama"},
        {"en", printpara::kEleSpeed, "Motor speed"},
        {"ru", printpara::kCushionSpeed, "Скорость мотора (буфер)"},
        {"fr", printpara::kCushionDelayLight, "Délai lumière éteinte (amorti)"},
        // A title with a unit in brackets (a customer's own texts) is shown as it is, not cut.
        {"custom", printpara::kPrintExposure, "Exposure (s)"},
    };
    useMode("Velox");
    const char *keep = getenv("TESSARON_SCREENSHOT_DIR");  // a folder for the pictures, to look at
    for (const Case &c : cases) {
        const bool custom = std::string(c.language) == "custom";
        if (custom) {
            root.write("/tmp/trans_custom.ini", "[General]\nparaSetPrntExp=\"Exposure (s)\"\n");
        }
        QSettings texts(custom ? QString::fromStdString(root.path("/tmp/trans_custom.ini"))
                               : QString(TESSARON_SIM_ROOTFS) + "/usr/bin/Tessaron/translation/trans_" + c.language +
                                     ".ini",
                        QSettings::IniFormat);
        texts.setIniCodec(QTextCodec::codecForName("UTF-8"));
        g_curLangManager = &texts;
        for (const auto &shape : {std::make_pair(240, 320), std::make_pair(320, 240)}) {
            const std::string tag = std::to_string(shape.first) + "x" + std::to_string(shape.second);
            SCOPED_TRACE(std::string(c.language) + " " + c.caption + " " + tag);
            startScreens(static_cast<lv_coord_t>(shape.first), static_cast<lv_coord_t>(shape.second));
            openList();
            showRow(c.option);
            lv_obj_t *row = PrintCustomParaSetWidget::rowOf(c.option);
            EXPECT_EQ(text(lv_obj_get_child(row, 0)), c.caption);
            EXPECT_EQ(texts.value(printpara::titleKey(c.option)).toString().toStdString(), c.caption);
            if (keep != nullptr) {
                screen->savePng(std::string(keep) + "/para_list_" + c.language + "_" + std::to_string(c.option) + "_" +
                                tag + ".png");
            }
            showRow(printpara::kInitExposure);
            stopScreens();
        }
        g_curLangManager = translations.get();
    }
}

TEST_F(PrintParaListTest, RowsComeFourToAPageSixInNormalModeAndNineOtherwise) {
    struct Case {
        const char *mode;
        std::vector<std::vector<std::string>> pages;
    };
    const std::vector<std::string> first = {"Bottom exposure", "Light-off delay", "Exposure", "Lift height"};
    const Case cases[] = {
        {"Normal", {first, {"Motor speed", "Bottom layers"}}},
        {"Velox",
         {first,
          {"Motor speed", "Bottom layers", "Cushion height", "Cushion motor speed"},
          {"Cushion light-off delay"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        useMode(c.mode);
        startScreens(320, 240);
        openList();
        const int count = static_cast<int>(c.pages.size());
        for (int page = 1; page <= count; ++page) {
            SCOPED_TRACE(page);
            EXPECT_EQ(PrintCustomParaSetWidget::currentPage(), page);
            EXPECT_TRUE(indicatorReads((std::to_string(page) + "/" + std::to_string(count)).c_str()));
            std::vector<std::string> titles = rowTitles();
            ASSERT_EQ(titles.size(), c.pages[page - 1].size());
            for (size_t i = 0; i < titles.size(); ++i) {
                EXPECT_NE(titles[i].find(c.pages[page - 1][i].substr(0, 8)), std::string::npos) << titles[i];
            }
            if (page < count) {
                turn(true);
            }
        }
        // Back to page 1 for the next case: the page is kept for the whole run.
        for (int page = count; page > 1; --page) {
            turn(false);
        }
        EXPECT_EQ(PrintCustomParaSetWidget::currentPage(), 1);
        stopScreens();
    }
}

TEST_F(PrintParaListTest, TheEditorComesBackToTheKeptPageAndAShorterListShowsItsLastPage) {
    useMode("Velox");
    startScreens(240, 320);
    openList();
    EXPECT_EQ(rowValue(printpara::kPrintExposure), "2.5 s");
    turn(true);
    // A cushion value of 1.5 reads 1.5 and reaches the editor as 1.5.
    EXPECT_EQ(rowValue(printpara::kCushionDelayLight), "");
    EXPECT_EQ(rowValue(printpara::kCushionThickness), "2 mm");
    turn(true);
    ASSERT_EQ(PrintCustomParaSetWidget::currentPage(), 3);
    EXPECT_EQ(rowValue(printpara::kCushionDelayLight), "1.5 s");
    clickObj(PrintCustomParaSetWidget::rowOf(printpara::kCushionDelayLight));
    ASSERT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_PRINT_OPTION);
    EXPECT_EQ(text(PrintOptionWidget::view().valueLabel), "1.5 s");
    back();
    ASSERT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_PRINT_CUSTOM_PARA_SET);
    EXPECT_EQ(PrintCustomParaSetWidget::currentPage(), 3);
    EXPECT_TRUE(indicatorReads("3/3"));
    EXPECT_EQ(rowTitles().size(), 1u);
    turn(false);
    EXPECT_EQ(PrintCustomParaSetWidget::currentPage(), 2);
    turn(true);

    // The mode changes while the list is not shown: page 3 is gone, the last page shows with its number.
    back();
    KLParseFileManager::getInstance()->setStringValueToTorveMachine("PrintMode", "Normal");
    creatPrintParamaterFromFile();
    openList();
    EXPECT_EQ(PrintCustomParaSetWidget::currentPage(), 2);
    EXPECT_TRUE(indicatorReads("2/2"));
    EXPECT_EQ(rowTitles().size(), 2u);

    // A row that has left the row map opens nothing.
    lv_obj_t *row = PrintCustomParaSetWidget::rowOf(printpara::kBottomExposureNum);
    ASSERT_NE(row, nullptr);
    g_itemIndex_map.erase(row);
    clickObj(row);
    screen->advance(40);
    EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_PRINT_CUSTOM_PARA_SET);
    EXPECT_EQ(g_itemIndex_map.count(row), 0u);
}

TEST_F(PrintParaListTest, APrintLocksTheBottomRowsAndASaveThroughTheEditorReachesTheJobAndComesBack) {
    jobFile.centroids.assign(40, 20);
    writeSpecFile("long.kldlpv4");
    KLParseFileManager::getInstance()->setIntValueToTorveMachine("MaxExposureLayersNum", 10);
    creatPrintParamaterFromFile();
    auto board = startBoard();
    ASSERT_TRUE(board->ok());
    startScreens(320, 240);
    open47("long.kldlpv4", 1);
    ASSERT_TRUE(runUntil([] { return KLController::getCurrentLayerNum() >= 2; }));
    clickObj(v().setBtn);
    ASSERT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_PRINT_CUSTOM_PARA_SET);

    // The page is kept for the whole run: start from the first.
    while (PrintCustomParaSetWidget::currentPage() > 1) {
        turn(false);
    }
    // The job keeps its initial exposure and bottom-layer count while it prints: those rows do not react.
    for (int option : {printpara::kInitExposure, printpara::kBottomExposureNum}) {
        lv_obj_t *row = PrintCustomParaSetWidget::rowOf(option);
        if (row == nullptr) {
            turn(true);
            row = PrintCustomParaSetWidget::rowOf(option);
        }
        ASSERT_NE(row, nullptr) << option;
        EXPECT_FALSE(clickable(row)) << option;
        clickObj(row);
        EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_PRINT_CUSTOM_PARA_SET) << option;
    }
    turn(false);

    // The job prints with the file's own exposure; one step up from it.
    const double exposure = std::stod(rowValue(printpara::kPrintExposure)) + 0.1;
    const QString raised = QString::number(exposure, 'f', 1);
    clickObj(PrintCustomParaSetWidget::rowOf(printpara::kPrintExposure));
    ASSERT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_PRINT_OPTION);
    clickObj(PrintOptionWidget::view().plusBtn);
    clickObj(PrintOptionWidget::view().okBtn);
    ASSERT_NE(PrintOptionWidget::view().tipsBox, nullptr);
    const int before = m678(*board).size();
    clickText(PrintOptionWidget::view().tipsBox, "Confirm");
    screen->advance(40);
    ASSERT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_PRINT_CUSTOM_PARA_SET);
    EXPECT_EQ(rowValue(printpara::kPrintExposure), raised.toStdString() + " s");
    ASSERT_TRUE(runUntil([&] { return m678(*board).size() > before + 1; }));
    const QString ms = QString(" P%1 ").arg(std::lround(exposure * 1000));
    EXPECT_TRUE(m678(*board).last().contains(ms)) << m678(*board).last().toStdString() << ms.toStdString();

    // Back on the print screen: the same job, no new selection, the buttons as the print stands.
    back();
    ASSERT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_CUS_PRINT);
    EXPECT_EQ(v().loading, nullptr);
    EXPECT_EQ(v().paraBox, nullptr);
    EXPECT_TRUE(KLController::hasPrintJob());
    EXPECT_FALSE(clickable(v().stopBtn));
    EXPECT_FALSE(clickable(btn_return));
    EXPECT_TRUE(clickable(v().startBtn));
    ASSERT_TRUE(runUntil([] { return KLController::getPrintFileState() == 2; }));
}

}  // namespace
