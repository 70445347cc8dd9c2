// The welcome screen (1), the language and region page (13) and the language grid (39) through the screen
// framework, driven by touches at both orientations.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QProcess>
#include <QSettings>
#include <QString>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "basicwidget.h"
#include "motion/coolingfantimer.h"
#include "config/cuslangmanager.h"
#include "config/cussetting.h"
#include "guiglobals.h"
#include "guitestsupport.h"
#include "picturecheck.h"
#include "klcontroller.h"
#include "klWidgets/detailinfobindingwidget.h"
#include "klWidgets/detailinfowidget.h"
#include "klWidgets/devidedetailedinfowidget.h"
#include "klWidgets/firstchoice.h"
#include "klWidgets/firstloginwelcomecuswidget.h"
#include "klWidgets/languageandregionwidget.h"
#include "klWidgets/languagewidget.h"
#include "klWidgets/mainwidget.h"
#include "fakecloud.h"
#include "cloud/klwshareusersmanager.h"
#include "lv_lite_host.h"
#include "lv_test.h"
#include "motionboardsim.h"
#include "motion/klserialcontrol.h"
#include "motion/klserialmanager.h"
#include "config/printparamater.h"
#include "tempdevroot.h"
#include "testsupport.h"
#include "ui_theme.h"
#include "config/uiglobals.h"
#include "config/usercustominfo.h"
#include "widgetsctr.h"

namespace {

// Stands in for the screens of other areas (region, lift platform, scanner, file list, settings).
class StubScreen : public BasicWidget {
public:
    StubScreen() : BasicWidget(nullptr, true) {}
};

const uint32_t kGrey = 0x5A5D60;
const uint32_t kWhite = 0xFFFFFF;

// Compared in the panel's colour depth.
uint32_t textColour(lv_obj_t *label) {
    return lv_color_to32(lv_obj_get_style_text_color(label, 0));
}
uint32_t colour(uint32_t rgb) {
    return lv_color_to32(lv_color_hex(rgb));
}

class FirstScreens : public ::testing::TestWithParam<std::pair<int, int>> {
protected:
    void SetUp() override {
        seedPrinterRoot(root);
        const char *cjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
        root.write("/usr/share/fonts/.keep", "");
        ASSERT_EQ(symlink(cjk, root.path(UI_THEME_MSYH_FONT).c_str()), 0);
        ASSERT_EQ(symlink(cjk, root.path(UI_THEME_KOREAN_FONT).c_str()), 0);
        g_userCustomInfo = UserCustomInfo();
        g_isDunmarraMachine = false;
        MainWidget::resetRunForTests();
        root.remove("/device/VBK/factory/wifi_mac.txt");  // no Wi-Fi chip address, so no MAC to read
        curFirstLangIndex = -1;
        curFirstRegionIndex = -1;
        BasicWidget::resetNavigationForTests();
        const auto size = GetParam();
        screen = std::make_unique<lvtest::Screen>(static_cast<lv_coord_t>(size.first),
                                                  static_cast<lv_coord_t>(size.second));
        g_isHorizontal = size.first > size.second;
    }
    void TearDown() override {
        stopProgram();
        g_userCustomInfo = UserCustomInfo();
        unsetenv("dn");
        unsetenv("snum");
        g_MacAddr.clear();
        DetailInfoBindingWidget::setUserFetchForTests(nullptr);
        editPrintParamater([](PrintParamater &p) { p.isJwtTokenChange = false; });
        screen.reset();
        lv_deinit();
    }
    void set(const char *key, const QVariant &value) {
        ASSERT_TRUE(writeUiConfig([&](QSettings &s) { s.setValue(key, value); }));
    }
    // Undoes start(): framework, screen, screen table and language manager gone.
    void stopProgram() {
        ctr.reset();
        delete g_currentWidget;
        g_currentWidget = nullptr;
        BasicWidget::resetNavigationForTests();
        g_widgeSwitchFunNodeList.clear();
        delete g_cusLangManager;
        g_cusLangManager = nullptr;
    }
    // The program's start: language manager, screen table (with stand-ins for 40 and 50), framework.
    void start() {
        g_cusLangManager = new CusLangManager;
        init_WidgeSwitchFunNodeList();
        for (EnumWidget n :
             {EN_WIDGET_REGION_SETTING, EN_WIDGET_LIFT_PLATFORM, EN_WIDGET_SCANNER_INPUT_PASSWORD,
              EN_WIDGET_PRINT_FILE_LIST_CUSTOM, EN_WIDGET_SETTING_CUSTOM}) {
            addWidgeSwitchFunNode(
                g_widgeSwitchFunNodeList, [](WidgetsCtr *) { g_currentWidget = new StubScreen; }, n);
        }
        ctr = std::make_unique<WidgetsCtr>(nullptr);
        screen->advance(60);
    }
    static EnumWidget shown() { return BasicWidget::get_lase_widget(); }
    lv_obj_t *root_() const { return lv_scr_act(); }
    lv_obj_t *find(const std::string &text) const { return lvtest::findByText(lv_scr_act(), text); }
    // A button found by its text: the label's parent.
    lv_obj_t *button(const std::string &text) const {
        lv_obj_t *label = find(text);
        return label != nullptr ? lv_obj_get_parent(label) : nullptr;
    }
    void tap(lv_obj_t *obj) {
        ASSERT_NE(obj, nullptr);
        const lv_point_t c = lvtest::centreOf(obj);
        screen->click(c.x, c.y);
        screen->advance(60);
    }
    // Press inside, slide well outside, lift there.
    void slideOff(lv_obj_t *obj) {
        ASSERT_NE(obj, nullptr);
        const lv_point_t c = lvtest::centreOf(obj);
        lv_area_t a;
        lv_obj_get_coords(obj, &a);
        screen->press(c.x, c.y);
        screen->drag(c.x, c.y, c.x, static_cast<lv_coord_t>(a.y2 + 30));
        screen->release();
        screen->advance(60);
    }
    // The page indicator holds the up button, the down button and the "page/count" label.
    void pageDown() {
        lv_obj_t *label = find("1/2");
        ASSERT_NE(label, nullptr);
        tap(lv_obj_get_child(lv_obj_get_parent(label), 1));
        EXPECT_NE(find("2/2"), nullptr);
    }
    // The texts of the shown tiles of the grid, in order.
    std::vector<std::string> tiles() const {
        auto *grid = dynamic_cast<LanguageWidget *>(g_currentWidget);
        std::vector<std::string> out;
        if (grid == nullptr) {
            return out;
        }
        lv_obj_t *list = grid->listContainer();
        for (uint32_t i = 0; i < lv_obj_get_child_cnt(list); ++i) {
            lv_obj_t *tile = lv_obj_get_child(list, static_cast<int32_t>(i));
            if (!lv_obj_has_flag(tile, LV_OBJ_FLAG_HIDDEN)) {
                out.push_back(lvtest::shownText(tile));
            }
        }
        return out;
    }
    void back() {
        requestReturn();
        screen->advance(60);
    }
    // The start count as a separate INI reader sees the file.
    int loginNum() const {
        return readIniIndependently(QString::fromStdString(root.path(TORVE_UI_CONFIG_FILE_PATH)))
            .value("General")
            .toObject()
            .value("loginNum")
            .toString()
            .toInt();
    }
    static QVariant stored(const TempDeviceRoot &r, const char *key) {
        QSettings s(QString::fromStdString(r.path(TORVE_UI_CONFIG_FILE_PATH)), QSettings::IniFormat);
        s.setIniCodec("UTF-8");
        return s.value(key);
    }

    TempDeviceRoot root;
    std::unique_ptr<lvtest::Screen> screen;
    std::unique_ptr<WidgetsCtr> ctr;
};

INSTANTIATE_TEST_SUITE_P(Sizes, FirstScreens,
                         ::testing::Values(std::make_pair(320, 240), std::make_pair(240, 320)),
                         [](const auto &info) {
                             return std::to_string(info.param.first) + "x" +
                                    std::to_string(info.param.second);
                         });

// A fresh first start, a language chosen by touches, the region, then "Next".
// The welcome screen and the home screen in every offered language: every picture they name is drawn, the home
// screen's two buttons carry that language's words, the welcome rows their arrows. A PNG of each is kept when
// TESSARON_SCREENSHOT_DIR names a folder.
TEST_P(FirstScreens, WelcomeAndHomeInEveryLanguageShowTextsAndPictures) {
    ASSERT_TRUE(drawPictures(root));
    const char *keep = getenv("TESSARON_SCREENSHOT_DIR");
    const std::string dir = keep ? keep : root.dir();
    const std::string shape = std::to_string(GetParam().first) + "x" + std::to_string(GetParam().second);

    set("loginNum", 0);
    start();
    ASSERT_EQ(shown(), EN_WIDGET_FIRST_LOGIN_WELCOME_CUS);
    EXPECT_TRUE(missingPictures(root).empty());
    const std::function<lv_obj_t *(lv_obj_t *)> firstImage = [&](lv_obj_t *obj) -> lv_obj_t * {
        if (lv_obj_check_type(obj, &lv_img_class)) {
            return obj;
        }
        for (uint32_t i = 0; i < lv_obj_get_child_cnt(obj); ++i) {
            if (lv_obj_t *img = firstImage(lv_obj_get_child(obj, static_cast<int32_t>(i)))) {
                return img;
            }
        }
        return nullptr;
    };
    for (const char *row : {"Language", "Area"}) {
        lv_obj_t *btn = find(row);
        while (btn != nullptr && !lv_obj_check_type(btn, &lv_btn_class)) {
            btn = lv_obj_get_parent(btn);
        }
        ASSERT_NE(btn, nullptr) << row;
        lv_obj_t *arrow = firstImage(btn);
        ASSERT_NE(arrow, nullptr) << row;
        EXPECT_EQ(std::string(static_cast<const char *>(lv_img_get_src(arrow))), "S:arrowIcon_white.png");
    }
    EXPECT_TRUE(screen->savePng(dir + "/welcome_" + shape + ".png"));

    for (const auto &language : languageTable()) {
        SCOPED_TRACE(language.first.toStdString());
        stopProgram();
        MainWidget::resetRunForTests();
        set("loginNum", 1);
        set("currentLang", language.second);
        start();
        ASSERT_EQ(shown(), EN_WIDGET_MAIN);
        QSettings file(QString::fromStdString(root.path(TRANSLATION_DIR "trans_" + language.first.toStdString() + ".ini")),
                       QSettings::IniFormat);
        file.setIniCodec("UTF-8");
        for (const char *key : {"mainViewPrint", "mainViewSet"}) {
            const std::string text = file.value(key).toString().toStdString();
            EXPECT_FALSE(text.empty()) << key;
            EXPECT_NE(find(text), nullptr) << key << " " << text;
        }
        EXPECT_TRUE(missingPictures(root).empty());
        EXPECT_TRUE(screen->savePng(dir + "/home_" + language.first.toStdString() + "_" + shape + ".png"));
    }
}

TEST_P(FirstScreens, WelcomeWalkthrough) {
    set("currentArea", 0);  // stale values of an interrupted first start count for nothing
    set("currentLangIndex", 2);
    start();
    ASSERT_EQ(shown(), EN_WIDGET_FIRST_LOGIN_WELCOME_CUS);
    lv_obj_t *lang = find("Language");
    lv_obj_t *area = find("Area");
    ASSERT_NE(lang, nullptr);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(textColour(lang), colour(kGrey));
    EXPECT_EQ(textColour(area), colour(kGrey));
    lv_obj_t *next = button("Next");
    ASSERT_NE(next, nullptr);
    EXPECT_FALSE(lv_obj_has_flag(next, LV_OBJ_FLAG_CLICKABLE));
    EXPECT_EQ(lv_obj_get_style_bg_opa(next, 0), 153);
    EXPECT_EQ(lv_obj_get_style_text_opa(find("Next"), 0), 153);
    tap(next);
    EXPECT_EQ(shown(), EN_WIDGET_FIRST_LOGIN_WELCOME_CUS);

    tap(button("Language"));
    ASSERT_EQ(shown(), EN_WIDGET_LANGUAGE_SETTING);
    tap(button("简体中文"));
    ASSERT_EQ(shown(), EN_WIDGET_FIRST_LOGIN_WELCOME_CUS);
    EXPECT_EQ(stored(root, "currentLangIndex").toInt(), 1);
    EXPECT_EQ(stored(root, "currentLang").toString(), QString::fromUtf8("简体中文"));
    lang = find("简体中文");
    ASSERT_NE(lang, nullptr);
    EXPECT_EQ(textColour(lang), colour(kWhite));
    next = button("下一步");
    ASSERT_NE(next, nullptr);
    EXPECT_FALSE(lv_obj_has_flag(next, LV_OBJ_FLAG_CLICKABLE));
    EXPECT_EQ(lv_obj_get_style_bg_opa(next, 0), 153);

    // The region screen stores its choice; coming back builds screen 1 anew.
    tap(button("Area"));
    ASSERT_EQ(shown(), EN_WIDGET_REGION_SETTING);
    set("currentArea", 0);
    curFirstRegionIndex = 0;
    requestReturn();
    screen->advance(60);
    ASSERT_EQ(shown(), EN_WIDGET_FIRST_LOGIN_WELCOME_CUS);
    ASSERT_NE(find("国际"), nullptr);
    EXPECT_EQ(textColour(find("国际")), colour(kWhite));
    next = button("下一步");
    EXPECT_TRUE(lv_obj_has_flag(next, LV_OBJ_FLAG_CLICKABLE));
    EXPECT_EQ(lv_obj_get_style_bg_opa(next, 0), LV_OPA_COVER);
    slideOff(next);
    EXPECT_EQ(shown(), EN_WIDGET_FIRST_LOGIN_WELCOME_CUS);
    tap(next);
    EXPECT_EQ(shown(), EN_WIDGET_LIFT_PLATFORM);
}

// Indexes stored outside their ranges count as not chosen, on every screen that reads them.
TEST_P(FirstScreens, StoredIndexesOutOfRange) {
    set("loginNum", 1);
    set("currentLangIndex", 14);
    set("currentArea", 2);
    start();
    curFirstLangIndex = 0;
    curFirstRegionIndex = 0;
    ASSERT_TRUE(ctr->showWidget(EN_WIDGET_FIRST_LOGIN_WELCOME_CUS, false));
    EXPECT_EQ(textColour(find("Language")), colour(kGrey));
    EXPECT_EQ(textColour(find("Area")), colour(kGrey));
    EXPECT_EQ(curFirstLangIndex, -1);
    EXPECT_EQ(curFirstRegionIndex, -1);
    EXPECT_FALSE(lv_obj_has_flag(button("Next"), LV_OBJ_FLAG_CLICKABLE));

    ASSERT_TRUE(ctr->showWidget(EN_WIDGET_LANGUAGE_AND_REGION, false));
    auto *page = dynamic_cast<LanguageAndRegionWidget *>(g_currentWidget);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->languageIndex(), -1);
    EXPECT_EQ(page->regionIndex(), -1);

    ASSERT_TRUE(ctr->showWidget(EN_WIDGET_LANGUAGE_SETTING, false));
    EXPECT_EQ(curFirstLangIndex, -1);
    EXPECT_EQ(tiles().size(), 8u);
    EXPECT_EQ(tiles().front(), "English");
}

// Screen 13: the stored name and the region's text; a slide-off opens nothing, a tap opens 39.
TEST_P(FirstScreens, LanguageAndRegionRows) {
    set("loginNum", 1);
    set("currentLang", QString::fromUtf8("简体中文"));
    set("currentLangIndex", 1);
    start();
    struct Case {
        int area;
        const char *text;
    } cases[] = {{0, "国际"}, {1, "中国大陆"}};
    for (const Case &c : cases) {
        set("currentArea", c.area);
        ASSERT_TRUE(ctr->showWidget(EN_WIDGET_LANGUAGE_AND_REGION, false));
        EXPECT_NE(find("简体中文"), nullptr) << c.area;
        EXPECT_NE(find(c.text), nullptr) << c.area;
    }
    slideOff(button("简体中文"));
    EXPECT_EQ(shown(), EN_WIDGET_LANGUAGE_AND_REGION);
    tap(button("中国大陆"));
    EXPECT_EQ(shown(), EN_WIDGET_REGION_SETTING);
    requestReturn();
    screen->advance(60);
    tap(button("简体中文"));
    EXPECT_EQ(shown(), EN_WIDGET_LANGUAGE_SETTING);
}

// The grid's pages: the current language first and not clickable, the rest in table order, eight a page.
TEST_P(FirstScreens, GridPages) {
    const std::vector<std::string> all = {"English",    "简体中文",     "Deutsch", "Español", "Français",
                                          "Nederlands", "Italiano",     "日本語",  "한글",    "Polski",
                                          "Português",  "Pусский язык", "Türkçe",  "繁體"};
    struct Case {
        const char *name;
        int loginNum;
        int stored;
        std::vector<int> page1;
        std::vector<int> page2;
    } cases[] = {
        {"first start", 0, 2, {0, 1, 2, 3, 4, 5, 6, 7}, {8, 9, 10, 11, 12, 13}},
        {"Deutsch current", 1, 2, {2, 0, 1, 3, 4, 5, 6, 7}, {8, 9, 10, 11, 12, 13}},
        {"Korean current", 1, 8, {8, 0, 1, 2, 3, 4, 5, 6}, {7, 9, 10, 11, 12, 13}},
    };
    start();
    for (const Case &c : cases) {
        curFirstLangIndex = -1;
        set("loginNum", c.loginNum);
        set("currentLangIndex", c.stored);
        ASSERT_TRUE(ctr->showWidget(EN_WIDGET_LANGUAGE_SETTING, false));
        auto *grid = dynamic_cast<LanguageWidget *>(g_currentWidget);
        ASSERT_NE(grid, nullptr);
        EXPECT_EQ(grid->pageCount(), 2) << c.name;
        std::vector<std::string> want;
        for (int i : c.page1) {
            want.push_back(all[static_cast<size_t>(i)]);
        }
        EXPECT_EQ(tiles(), want) << c.name;
        lv_obj_t *first = lv_obj_get_child(grid->listContainer(), 0);
        EXPECT_EQ(lv_obj_has_flag(first, LV_OBJ_FLAG_CLICKABLE), c.loginNum == 0) << c.name;

        pageDown();
        want.clear();
        for (int i : c.page2) {
            want.push_back(all[static_cast<size_t>(i)]);
        }
        EXPECT_EQ(tiles(), want) << c.name;
    }
}

// The current language's tile: its whole name, standing still, beside the mark and never under it, and
// nothing of the tile drawn outside it.
TEST_P(FirstScreens, CurrentTileShowsItsNameBesideTheMark) {
    set("loginNum", 1);
    start();
    for (const auto &language : std::vector<std::pair<int, std::string>>{{0, "English"}, {2, "Deutsch"}, {6, "Italiano"}}) {
        SCOPED_TRACE(language.second);
        set("currentLangIndex", language.first);
        ASSERT_TRUE(ctr->showWidget(EN_WIDGET_LANGUAGE_SETTING, false));
        auto *grid = dynamic_cast<LanguageWidget *>(g_currentWidget);
        ASSERT_NE(grid, nullptr);
        lv_obj_t *tile = lv_obj_get_child(grid->listContainer(), 0);
        lv_obj_update_layout(tile);
        lv_obj_t *label = nullptr;
        lv_obj_t *mark = nullptr;
        for (uint32_t i = 0; i < lv_obj_get_child_cnt(tile); ++i) {
            lv_obj_t *c = lv_obj_get_child(tile, static_cast<int32_t>(i));
            EXPECT_TRUE(c->coords.x1 >= tile->coords.x1 && c->coords.y1 >= tile->coords.y1 &&
                        c->coords.x2 <= tile->coords.x2 && c->coords.y2 <= tile->coords.y2)
                << "child " << i << " outside its tile";
            if (lv_obj_check_type(c, &lv_label_class)) {
                label = c;
            } else if (lv_obj_get_child_cnt(c) > 0) {
                mark = c;  // the mark's holder
            }
        }
        ASSERT_NE(label, nullptr);
        ASSERT_NE(mark, nullptr);
        EXPECT_EQ(lv_label_get_text(label), language.second);
        lv_point_t size;
        lv_txt_get_size(&size, lv_label_get_text(label), lv_obj_get_style_text_font(label, LV_PART_MAIN), 0, 0,
                        LV_COORD_MAX, LV_TEXT_FLAG_NONE);
        EXPECT_LE(size.x, lv_obj_get_content_width(label)) << "the name scrolls";
        lv_area_t text, both;
        ASSERT_TRUE(lvtest::textArea(label, &text));
        EXPECT_FALSE(_lv_area_intersect(&both, &text, &mark->coords));
    }
}

const lv_font_t *styleFont(lv_style_t &style) {
    lv_style_value_t v{};
    lv_style_get_prop(&style, LV_STYLE_TEXT_FONT, &v);
    return static_cast<const lv_font_t *>(v.ptr);
}

// Choosing "한글": stored, the theme rebuilt on the Korean font file, its tile in the Korean list style.
TEST_P(FirstScreens, KoreanChoice) {
    set("loginNum", 1);
    set("currentLangIndex", 0);
    start();
    ASSERT_TRUE(ctr->showWidget(EN_WIDGET_LANGUAGE_AND_REGION, false));
    ASSERT_TRUE(ctr->showWidget(EN_WIDGET_LANGUAGE_SETTING, false));
    pageDown();
    lv_obj_t *korean = button("한글");
    ASSERT_NE(korean, nullptr);
    EXPECT_EQ(lv_obj_get_style_text_font(korean, 0), styleFont(ui_list_style_korea[UiListStyle::Text]));
    EXPECT_EQ(lv_obj_get_style_text_font(button("Polski"), 0), styleFont(ui_list_style_msyh[UiListStyle::Text]));
    tap(korean);
    EXPECT_EQ(shown(), EN_WIDGET_LANGUAGE_AND_REGION);
    EXPECT_EQ(stored(root, "currentLangIndex").toInt(), 8);
    EXPECT_EQ(stored(root, "currentLang").toString(), QString::fromUtf8("한글"));
    EXPECT_STREQ(ui_freetype_font[3].name, UI_THEME_KOREAN_FONT);
    EXPECT_NE(find("한글"), nullptr);
}

// A customer's language list is what the grid offers.
TEST_P(FirstScreens, CustomerLanguageList) {
    g_userCustomInfo.isCustom = true;
    g_userCustomInfo.languageArray = "en,de,kr";
    set("loginNum", 1);
    set("currentLangIndex", 2);
    start();
    ASSERT_TRUE(ctr->showWidget(EN_WIDGET_LANGUAGE_SETTING, false));
    auto *grid = dynamic_cast<LanguageWidget *>(g_currentWidget);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->pageCount(), 1);
    EXPECT_EQ(tiles(), (std::vector<std::string>{"Deutsch", "English", "한글"}));
}

// The welcome logo by the customisation switches.
TEST_P(FirstScreens, WelcomeLogo) {
    struct Case {
        bool custom;
        bool change;
        bool image;
        const char *src;
        bool hidden;
    } cases[] = {
        {false, true, false, "S:mainPageLogoFirst.png", false},
        {true, true, true, "S:../../../../device/config/customHomePageLogo.png", false},
        {true, false, false, "S:mainPageLogoFirst.png", true},
    };
    start();
    for (const Case &c : cases) {
        g_userCustomInfo.isCustom = c.custom;
        g_userCustomInfo.needChangeImage = c.change;
        g_userCustomInfo.needImage = c.image;
        lv_obj_t *img = lv_img_create(lv_scr_act());
        welcomeLogo(img, "S:mainPageLogoFirst.png");
        EXPECT_STREQ(static_cast<const char *>(lv_img_get_src(img)), c.src);
        EXPECT_EQ(lv_obj_has_flag(img, LV_OBJ_FLAG_HIDDEN), c.hidden);
        lv_obj_del(img);
    }
}

// "loginNum" counts each run once, however often the home screen is built without a MAC address.
TEST_P(FirstScreens, HomeCountsEachRunOnce) {
    start();
    ASSERT_EQ(shown(), EN_WIDGET_FIRST_LOGIN_WELCOME_CUS);
    requestShowScreen(EN_WIDGET_MAIN);
    screen->advance(60);
    ASSERT_EQ(shown(), EN_WIDGET_MAIN);
    EXPECT_TRUE(g_MacAddr.isEmpty());
    EXPECT_EQ(loginNum(), 1);
    requestShowScreen(EN_WIDGET_PRINT_FILE_LIST_CUSTOM);
    screen->advance(60);
    back();
    ASSERT_EQ(shown(), EN_WIDGET_MAIN);
    EXPECT_EQ(loginNum(), 1);

    // The next run starts on the home screen and counts once more.
    ctr.reset();
    delete g_currentWidget;
    g_currentWidget = nullptr;
    BasicWidget::resetNavigationForTests();
    MainWidget::resetRunForTests();
    ctr = std::make_unique<WidgetsCtr>(nullptr);
    screen->advance(60);
    EXPECT_EQ(shown(), EN_WIDGET_MAIN);
    EXPECT_EQ(loginNum(), 2);
}

TEST_P(FirstScreens, HomeLogo) {
    const std::string dir = "/usr/bin/Tessaron/resistive_img_png/";
    std::vector<lv_color_t> px(40 * 10, lv_color_hex(0x17CC5F));
    for (const std::string &file : {dir + "mainPageLogo.png", dir + "dunmarra_logo_268_69.png",
                                    std::string("/device/config/customHomePageLogo.png")}) {
        root.write(file, "");
        ASSERT_TRUE(lv_lite_save_png(root.path(file).c_str(), px.data(), 40, 10));
    }
    struct Case {
        bool partner, custom, change, image;
        const char *src;
        bool hidden;
    } cases[] = {
        {false, false, false, true, "S:mainPageLogo.png", false},
        {true, false, false, true, "S:dunmarra_logo_268_69.png", false},
        {true, true, true, true, "S:../../../../device/config/customHomePageLogo.png", false},
        {false, false, true, false, "S:mainPageLogo.png", false},
        {false, true, false, false, "S:mainPageLogo.png", true},
    };
    set("loginNum", 1);
    start();
    for (const Case &c : cases) {
        g_isDunmarraMachine = c.partner;
        g_userCustomInfo.isCustom = c.custom;
        g_userCustomInfo.needChangeImage = c.change;
        g_userCustomInfo.needImage = c.image;
        ASSERT_TRUE(ctr->showWidget(EN_WIDGET_MAIN, false));
        auto *home = dynamic_cast<MainWidget *>(g_currentWidget);
        ASSERT_NE(home, nullptr);
        const void *src = lv_img_get_src(home->logo());
        EXPECT_STREQ(src ? static_cast<const char *>(src) : "", c.src) << c.src;
        EXPECT_EQ(lv_obj_has_flag(home->logo(), LV_OBJ_FLAG_HIDDEN), c.hidden) << c.src;
    }
}

// The service buttons follow the fixture and the command file within one pass; a scanner opens 44 once
// per insertion.
TEST_P(FirstScreens, HomeWatches) {
    set("loginNum", 1);
    start();
    ASSERT_EQ(shown(), EN_WIDGET_MAIN);
    auto *home = dynamic_cast<MainWidget *>(g_currentWidget);
    ASSERT_NE(home, nullptr);
    lv_obj_t *meng = home->mengDragButton();
    lv_obj_t *cmd = home->cmdDragButton();
    ASSERT_NE(meng, nullptr);
    ASSERT_NE(cmd, nullptr);
    EXPECT_FALSE(lvtest::isShown(meng));
    EXPECT_FALSE(lvtest::isShown(cmd));
    root.write("/dev/ttyUSB0", "");
    root.write("/mnt/exUDISK/job.TORVE", "M106 S255\n");
    screen->advance(100);
    EXPECT_TRUE(lvtest::isShown(meng));
    EXPECT_TRUE(lvtest::isShown(cmd));
    root.remove("/dev/ttyUSB0");
    screen->advance(100);
    EXPECT_FALSE(lvtest::isShown(meng));

    root.write("/sys/kernel/debug/usb/devices", "I:* If#= 0 Alt= 0 #EPs= 1 Cls=03(HID  ) Driver=usbhid\n");
    root.write("/dev/input/event1", "");
    screen->advance(160);
    EXPECT_EQ(shown(), EN_WIDGET_SCANNER_INPUT_PASSWORD);
    back();
    ASSERT_EQ(shown(), EN_WIDGET_MAIN);
    screen->advance(300);
    EXPECT_EQ(shown(), EN_WIDGET_MAIN);  // still plugged: no bounce back to 44
    root.remove("/dev/input/event1");
    screen->advance(150);
    root.write("/dev/input/event1", "");
    screen->advance(160);
    EXPECT_EQ(shown(), EN_WIDGET_SCANNER_INPUT_PASSWORD);
}

// Pressing print shows the checked icon; sliding off and lifting outside restores it and opens nothing.
TEST_P(FirstScreens, HomePrintSlideOff) {
    set("loginNum", 1);
    start();
    auto *home = dynamic_cast<MainWidget *>(g_currentWidget);
    ASSERT_NE(home, nullptr);
    lv_obj_t *btn = home->printButton();
    lv_obj_t *icon = lv_obj_get_child(lv_obj_get_child(btn, 0), 0);
    ASSERT_NE(icon, nullptr);
    const lv_point_t c = lvtest::centreOf(btn);
    screen->press(c.x, c.y);
    EXPECT_STREQ(static_cast<const char *>(lv_img_get_src(icon)), "S:printIcon_checked.png");
    slideOff(btn);
    EXPECT_STREQ(static_cast<const char *>(lv_img_get_src(icon)), "S:printIcon_unchecked.png");
    EXPECT_EQ(shown(), EN_WIDGET_MAIN);
    tap(btn);
    EXPECT_EQ(shown(), EN_WIDGET_PRINT_FILE_LIST_CUSTOM);
}

TEST(HomeLayout, Sizes) {
    struct Case {
        int w, h;
        bool horizontal;
        int btnW, btnH, icon, label;
    } cases[] = {
        {320, 240, true, 120, 105, 48, 100},   {800, 480, true, 300, 210, 120, 280},
        {480, 800, false, 360, 180, 120, 170},  // 800 high: 75 %
        {480, 854, false, 384, 204, 128, 184},  // any other height: 80 %
        {240, 320, false, 192, 76, 64, 72},
    };
    for (const Case &c : cases) {
        const MainLayout l = mainLayout(c.w, c.h, c.horizontal);
        EXPECT_EQ(l.btnW, c.btnW) << c.w << "x" << c.h;
        EXPECT_EQ(l.btnH, c.btnH) << c.w << "x" << c.h;
        EXPECT_EQ(l.iconSize, c.icon) << c.w << "x" << c.h;
        EXPECT_EQ(l.labelW, c.label) << c.w << "x" << c.h;
    }
}

// Screen 15's rows by the customisation switches, and how they lie: two a line in landscape.
TEST_P(FirstScreens, DeviceDetailRows) {
    struct Case {
        bool custom, ip;
        size_t rows;
    } cases[] = {{false, false, 7}, {true, false, 6}, {true, true, 7}};
    set("loginNum", 1);
    start();
    for (const Case &c : cases) {
        g_userCustomInfo.isCustom = c.custom;
        g_userCustomInfo.IPAddress = c.ip;
        ASSERT_TRUE(ctr->showWidget(EN_WIDGET_DEVICE_DETAIL_INFO, false));
        auto *page = dynamic_cast<DevideDetailedInfoWidget *>(g_currentWidget);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(static_cast<size_t>(g_itemList.size()), c.rows) << c.custom << c.ip;
        EXPECT_EQ(lv_obj_get_child_cnt(page->list()), c.rows) << c.custom << c.ip;
        EXPECT_EQ(g_itemList.at(2).toMap().value("name").toString(), "ID");
        EXPECT_EQ(
            g_itemList.last().toMap().value("name").toString() == g_curLangManager.text("detailPageIpAddr"),
            c.rows == 7);
    }
    lv_obj_update_layout(lv_scr_act());
    auto *page = dynamic_cast<DevideDetailedInfoWidget *>(g_currentWidget);
    lv_obj_t *first = lv_obj_get_child(page->list(), 0);
    lv_obj_t *second = lv_obj_get_child(page->list(), 1);
    const int w = GetParam().first;
    if (g_isHorizontal) {
        EXPECT_EQ(lv_obj_get_width(first), (w - 15) / 2);
        EXPECT_EQ(lv_obj_get_y(second), lv_obj_get_y(first));
    } else {
        // One row under the other, all of them on the screen (90 high would put the fourth row off it).
        EXPECT_LE(lv_obj_get_height(first), 90);
        EXPECT_EQ(lv_obj_get_y(second), lv_obj_get_y(first) + lv_obj_get_height(first));
        lv_obj_t *last = lv_obj_get_child(page->list(), -1);
        lv_area_t a;
        lv_obj_get_coords(last, &a);
        EXPECT_LT(a.y2, GetParam().second);
    }
}

TEST(DetailRowWidths, Balancing) {
    // A 300 px row: the name may use 100, the value 180.
    struct Case {
        const char *what;
        int name, value;
        int wantName, wantValue;
    } cases[] = {
        {"both fit", 50, 100, 50, 100},
        {"name cut, widened by all it lost", 130, 100, 130, 100},
        {"name cut, widened by the value's free room less 10", 200, 160, 110, 160},
        {"name cut, value leaves under 10: no loan", 130, 175, 100, 175},
        {"value too wide borrows the name's free room less 10", 50, 250, 50, 220},
        {"value too wide, name cut: no loan", 130, 250, 100, 180},
        {"value too wide, name leaves under 10: no loan", 95, 250, 95, 180},
    };
    for (const Case &c : cases) {
        const DetailRowWidths w = balanceDetailRow(300, c.name, c.value);
        EXPECT_EQ(w.name, c.wantName) << c.what;
        EXPECT_EQ(w.value, c.wantValue) << c.what;
    }
}

// Screen 23: the pressed icon until release; a release outside opens nothing, inside opens the target.
TEST_P(FirstScreens, DetailInfoEntries) {
    set("loginNum", 1);
    start();
    struct Case {
        bool binding;
        const char *pressed, *released;
        EnumWidget opens;
    } cases[] = {
        {true, "S:orvantixCloudBindingIcon_checked.png", "S:orvantixCloudBindingIcon_unchecked.png",
         EN_WIDGET_DETAIL_INFO_BINDING},
        {false, "S:detailedInfoIcon_checked_88.png", "S:detailedInfoIcon_unchecked_88.png",
         EN_WIDGET_DEVICE_DETAIL_INFO},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(ctr->showWidget(EN_WIDGET_DETAIL_INFO, false));
        auto *page = dynamic_cast<DetailInfoWidget *>(g_currentWidget);
        ASSERT_NE(page, nullptr);
        lv_obj_t *entry = c.binding ? page->bindingEntry() : page->infoEntry();
        lv_obj_t *icon = lv_obj_get_child(lv_obj_get_child(entry, 0), 0);
        const lv_point_t p = lvtest::centreOf(entry);
        screen->press(p.x, p.y);
        EXPECT_STREQ(static_cast<const char *>(lv_img_get_src(icon)), c.pressed);
        slideOff(entry);
        EXPECT_STREQ(static_cast<const char *>(lv_img_get_src(icon)), c.released);
        EXPECT_EQ(shown(), EN_WIDGET_DETAIL_INFO);
        tap(entry);
        EXPECT_EQ(shown(), c.opens);
    }
}

struct EnvCase {
    const char *dn;  // null: no entry
    const char *snum;
    const char *mac;
    const char *text;
};

void applyEnv(const EnvCase &c) {
    c.dn ? setenv("dn", c.dn, 1) : unsetenv("dn");
    c.snum ? setenv("snum", c.snum, 1) : unsetenv("snum");
    g_MacAddr = c.mac;
}

TEST(BindingCode, Text) {
    const EnvCase cases[] = {
        {"P1", "S2", "AA:BB:CC:DD:EE:FF", "P1\nAABBCCDDEEFF"},
        {"", "S2", "AA:BB:CC:DD:EE:FF", "S2\nAABBCCDDEEFF"},
        {nullptr, "S2", "AA:BB:CC:DD:EE:FF", "S2\nAABBCCDDEEFF"},  // no "dn": a blank name is no name
        {nullptr, "A=B", "01:02:03:04:05:06", "A\n010203040506"},
        {"P1", nullptr, "", "P1\n"},
    };
    for (const EnvCase &c : cases) {
        applyEnv(c);
        QRCode code;
        EXPECT_EQ(code.getQRcodeString().toStdString(), c.text) << (c.dn ? c.dn : "(none)") << " " << c.snum;
        EXPECT_EQ(g_MacAddr.toStdString(), c.mac);
    }
    unsetenv("dn");
    unsetenv("snum");
    g_MacAddr.clear();
}

// The QR code on the panel decodes to exactly the binding text.
TEST_P(FirstScreens, BindingQrDecodes) {
    applyEnv({"P1", "S2", "AA:BB:CC:DD:EE:FF", ""});
    set("loginNum", 1);
    start();
    ASSERT_TRUE(ctr->showWidget(EN_WIDGET_DETAIL_INFO_BINDING, false));
    screen->advance(100);
    const std::string png = root.dir() + "/panel.png";
    ASSERT_TRUE(screen->savePng(png));
    QProcess zbar;
    zbar.start("zbarimg", {"--raw", "-q", QString::fromStdString(png)});
    ASSERT_TRUE(zbar.waitForFinished(20000));
    EXPECT_EQ(QString::fromUtf8(zbar.readAllStandardOutput()).toStdString(), "P1\nAABBCCDDEEFF\n");
}

int timerCount() {
    int n = 0;
    for (lv_timer_t *t = lv_timer_get_next(nullptr); t != nullptr; t = lv_timer_get_next(t)) {
        ++n;
    }
    return n;
}

// A token change while 22 is shown: one fetch, and its delivery one rebuild; a change elsewhere waits for
// 22; leaving 22 ends its timers within 50 ms.
TEST_P(FirstScreens, BindingTokenWatch) {
    int fetches = 0;
    DetailInfoBindingWidget::setUserFetchForTests([&fetches] { ++fetches; });
    set("loginNum", 1);
    start();
    const int base = timerCount();
    ASSERT_TRUE(ctr->showWidget(EN_WIDGET_DETAIL_INFO_BINDING, false));
    screen->advance(120);
    EXPECT_EQ(fetches, 0);
    editPrintParamater([](PrintParamater &p) { p.isJwtTokenChange = true; });
    screen->advance(120);
    EXPECT_EQ(fetches, 1);
    EXPECT_FALSE(readPrintParamater().isJwtTokenChange);

    // Watched as an object, not by its address: the rebuilt screen may be given the freed one's memory.
    QPointer<BasicWidget> before = g_currentWidget;
    emit controller.sigKLWUserBingInfo({{"user_en", true}});
    emit controller.sigKLWUserBingInfo({{"user_en", true}});  // the first delivery disconnected the screen
    screen->advance(60);
    EXPECT_TRUE(before.isNull());
    EXPECT_EQ(shown(), EN_WIDGET_DETAIL_INFO_BINDING);
    EXPECT_EQ(BasicWidget::get_WidgetsList().count(EN_WIDGET_DETAIL_INFO_BINDING), 1);
    EXPECT_EQ(resolveSum, 0);  // the rebuilt body starts counting again

    requestReturn();
    screen->advance(60);
    ASSERT_EQ(shown(), EN_WIDGET_MAIN);
    EXPECT_EQ(timerCount(), base);
    editPrintParamater([](PrintParamater &p) { p.isJwtTokenChange = true; });
    screen->advance(200);
    EXPECT_EQ(fetches, 1);
    ASSERT_TRUE(ctr->showWidget(EN_WIDGET_DETAIL_INFO_BINDING, false));
    screen->advance(60);
    EXPECT_EQ(fetches, 2);

    // A token that arrives while a fetch is being started is fetched too, not cleared unseen.
    DetailInfoBindingWidget::setUserFetchForTests([&fetches] {
        if (++fetches == 3) {
            editPrintParamater([](PrintParamater &p) { p.isJwtTokenChange = true; });
        }
    });
    editPrintParamater([](PrintParamater &p) { p.isJwtTokenChange = true; });
    screen->advance(160);
    EXPECT_EQ(fetches, 4);
}

// The fan run-on: the home screen's check switches the cooling fan off once the run-on time has passed.
TEST_P(FirstScreens, HomeFanRunOn) {
    SimBoard board;
    REQUIRE_SIM(board);
    auto port = std::make_shared<KLSerialControl>(board.pty(), 115200);
    port->setReplyWaitMs(20);
    setPrinterSerial(port);
    std::atomic<int64_t> now{1700000000000};
    setFanClock([&now] { return now.load(); });
    g_isTimeout = false;
    armCoolingFanTimer();
    g_isTimerRun = true;
    set("loginNum", 1);
    start();
    ASSERT_EQ(shown(), EN_WIDGET_MAIN);
    screen->advance(200);
    EXPECT_TRUE(board.frames().isEmpty());
    now += 600001;
    screen->advance(150);
    EXPECT_TRUE(board.waitForFrames(1));
    EXPECT_EQ(board.frames(), QStringList{"M106 P2 S00"});
    EXPECT_FALSE(g_isTimerRun);
    ctr.reset();
    delete g_currentWidget;
    g_currentWidget = nullptr;
    setPrinterSerial(nullptr);
    setFanClock({});
}

// Motor ageing wins over screen ageing: the levelling runs and the home screen is built and usable.
TEST_P(FirstScreens, HomeMotorAgeing) {
    SimBoard board;
    REQUIRE_SIM(board);
    auto port = std::make_shared<KLSerialControl>(board.pty(), 115200);
    port->setReplyWaitMs(20);
    setPrinterSerial(port);
    g_userCustomInfo.isCustom = true;
    g_userCustomInfo.motorAging = true;
    g_userCustomInfo.screenAging = true;
    set("loginNum", 1);
    start();
    EXPECT_EQ(shown(), EN_WIDGET_MAIN);
    EXPECT_TRUE(board.waitForFrames(1));
    g_userCustomInfo.motorAging = false;
    KLController::unInitDeviceControll();
    tap(dynamic_cast<MainWidget *>(g_currentWidget)->settingButton());
    EXPECT_EQ(shown(), EN_WIDGET_SETTING_CUSTOM);
    setPrinterSerial(nullptr);
}

// The second welcome form, built through its constructor: drop-down lists pick and store both choices.
TEST_P(FirstScreens, WelcomeDropDowns) {
    g_cusLangManager = new CusLangManager;
    auto form = std::make_unique<FirstLoginWelcomeWidget>(static_cast<short>(GetParam().first),
                                                          static_cast<short>(GetParam().second));
    lv_scr_load(form->get_current_obj());
    screen->advance(40);
    EXPECT_FALSE(lv_obj_has_flag(form->nextButton(), LV_OBJ_FLAG_CLICKABLE));
    auto lastRequest = [] { return BasicWidget::pendingRequest().value_or(WidgeSwitchCtrData{}); };

    tap(button("Language"));
    ASSERT_NE(form->openList(), nullptr);
    EXPECT_EQ(lv_obj_get_child_cnt(form->openList()), 14u);
    tap(lvtest::findByText(lv_layer_top(), "简体中文")
            ? lv_obj_get_parent(lvtest::findByText(lv_layer_top(), "简体中文"))
            : nullptr);
    EXPECT_EQ(form->openList(), nullptr);
    EXPECT_EQ(stored(root, "currentLangIndex").toInt(), 1);
    EXPECT_EQ(stored(root, "currentLang").toString(), QString::fromUtf8("简体中文"));
    EXPECT_EQ(lastRequest().enUiEvent, EN_UI_EVENT_REFRESH);

    tap(button("Area"));
    ASSERT_NE(form->openList(), nullptr);
    EXPECT_EQ(lv_obj_get_child_cnt(form->openList()), 2u);
    lv_obj_t *intl = lvtest::findByText(lv_layer_top(), "国际");
    ASSERT_NE(intl, nullptr);
    tap(lv_obj_get_parent(intl));
    EXPECT_EQ(stored(root, "currentArea").toInt(), 0);
    EXPECT_TRUE(lv_obj_has_flag(form->nextButton(), LV_OBJ_FLAG_CLICKABLE));
    tap(form->nextButton());
    const WidgeSwitchCtrData next = lastRequest();
    EXPECT_EQ(next.enUiEvent, EN_UI_EVENT_SHOW);
    EXPECT_EQ(next.enWidget, EN_WIDGET_WIFI_LIST);
    lv_scr_load(lv_obj_create(nullptr));
    form.reset();
}

// The drop-down of screen 13: a language pick applies at once, even the current one; a region change asks
// first: cancel keeps everything, confirm stores it, drops the cloud identity and restarts the printer.
TEST_P(FirstScreens, LanguageAndRegionDropDown) {
    set("loginNum", 1);
    set("currentLangIndex", 0);
    set("currentLang", QString::fromUtf8("简体中文"));  // out of step with the index: the pick mends it
    set("currentArea", 0);
    root.write("/usr/bin/Tessaron/config.json", "{}");
    // Written aside and renamed: the test polls for the file and must not read it half written.
    root.write("/sbin/reboot",
               "#!/bin/sh\nd=\"$(dirname \"$0\")/..\"\necho \"$@\" > \"$d/reboot.part\" && mv \"$d/reboot.part\" \"$d/reboot.args\"\n");
    ASSERT_EQ(chmod(root.path("/sbin/reboot").c_str(), 0755), 0);
    start();
    ASSERT_TRUE(ctr->showWidget(EN_WIDGET_LANGUAGE_AND_REGION, false));
    auto *page = dynamic_cast<LanguageAndRegionWidget *>(g_currentWidget);
    ASSERT_NE(page, nullptr);
    auto onTop = [](const char *text) {
        lv_obj_t *label = lvtest::findByText(lv_layer_top(), text);
        return label != nullptr ? lv_obj_get_parent(label) : nullptr;
    };

    page->openDropDown(false);
    lv_obj_t *list = page->openList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(lv_obj_get_child_cnt(list), 14u);
    page->openDropDown(false);
    EXPECT_EQ(page->openList(), list);  // one list at a time
    ASSERT_NE(onTop("English"), nullptr);
    EXPECT_EQ(lv_obj_get_child_cnt(onTop("English")), 2u);  // the tick marks the current entry
    EXPECT_EQ(lv_obj_get_child_cnt(onTop("Deutsch")), 1u);
    lv_obj_add_flag(page->get_current_obj(), LV_OBJ_FLAG_USER_1);  // marks the screen before the pick
    tap(onTop("English"));
    EXPECT_EQ(stored(root, "currentLang").toString(), "English");
    EXPECT_EQ(stored(root, "currentLangIndex").toInt(), 0);
    ASSERT_EQ(shown(), EN_WIDGET_LANGUAGE_AND_REGION);
    EXPECT_FALSE(lv_obj_has_flag(g_currentWidget->get_current_obj(), LV_OBJ_FLAG_USER_1));  // rebuilt
    EXPECT_EQ(lvtest::findByText(lv_layer_top(), "Deutsch"), nullptr);
    EXPECT_NE(find("English"), nullptr);
    page = dynamic_cast<LanguageAndRegionWidget *>(g_currentWidget);
    ASSERT_NE(page, nullptr);

    // The current region: nothing to confirm.
    page->openDropDown(true);
    ASSERT_NE(page->openList(), nullptr);
    EXPECT_EQ(lv_obj_get_child_cnt(page->openList()), 2u);
    tap(onTop("International"));
    EXPECT_EQ(page->openList(), nullptr);
    EXPECT_EQ(page->regionBox(), nullptr);

    struct Case {
        const char *button;
        int area;
        bool identityKept;
        const char *row;
    } cases[] = {{"Cancel", 0, true, "International"}, {"Confirm", 1, false, "Mainland China"}};
    for (const Case &c : cases) {
        page->openDropDown(true);
        tap(onTop("Mainland China"));
        ASSERT_NE(page->regionBox(), nullptr) << c.button;
        EXPECT_NE(lvtest::findByText(lv_layer_top(),
                                     g_curLangManager.text("langSetPleCfmReSetSwitchRegion").toStdString()),
                  nullptr);
        tap(onTop(c.button));
        EXPECT_EQ(page->regionBox(), nullptr) << c.button;
        EXPECT_EQ(page->regionIndex(), c.area) << c.button;
        EXPECT_EQ(stored(root, "currentArea").toInt(), c.area) << c.button;
        EXPECT_EQ(root.exists("/usr/bin/Tessaron/config.json"), c.identityKept) << c.button;
        EXPECT_NE(find(c.row), nullptr) << c.button;
    }
    EXPECT_NE(lvtest::findByText(lv_layer_top(), "Please wait..."), nullptr);
    EXPECT_FALSE(root.exists("/reboot.args"));
    screen->advance(520);
    for (int i = 0; i < 750 && !root.exists("/reboot.args"); ++i) {  // 15 s
        usleep(20000);
    }
    EXPECT_EQ(root.read("/reboot.args"), "-f\n");
}

// The account page of 22, built through its own operation: the owner, the two members, and the three
// buttons acting on the stored account at once (the cloud, on loopback, hears of each removal); a slide-off
// does nothing.
TEST_P(FirstScreens, BindingAccountPage) {
    // The cloud calls wait in local event loops, which need an application object.
    int argc = 1;
    char name[] = "gui_tests";
    char *argv[] = {name, nullptr};
    std::unique_ptr<QCoreApplication> app;
    if (QCoreApplication::instance() == nullptr) {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    FakeCloud cloud(root);
    ASSERT_TRUE(cloud.start());
    cloud.writeMachineJson();
    const QString removeApi = "/api/klw/v2/device/user/removeShareUserJwt";
    // A slow cloud: the page must not wait for it.
    cloud.route(removeApi, QJsonObject{{"body", R"({"code":0,"msg":"ok"})"}, {"delay", 4}});
    root.write(KLW_BING_MSG_FILE_PATH,
               "[USER]\nEabled=true\nName=Ann\nUserId=U7\nImgUrl=\n"
               "[MEMBER1]\nEabled=true\nName=Bob\nID=M1\nImgUrl=\n"
               "[MEMBER2]\nEabled=true\nName=Cy\nID=M2\nImgUrl=\n");
    QSettings account(QString::fromStdString(root.path(KLW_BING_MSG_FILE_PATH)), QSettings::IniFormat);
    set("loginNum", 1);
    set("currentLang", "English");
    start();
    ASSERT_TRUE(ctr->showWidget(EN_WIDGET_DETAIL_INFO_BINDING, false));
    auto *page = dynamic_cast<DetailInfoBindingWidget *>(g_currentWidget);
    ASSERT_NE(page, nullptr);
    page->initBodyShareUser_new(KLController::localUserConfigFile());
    screen->advance(20);
    EXPECT_NE(find("User:Ann"), nullptr);
    EXPECT_NE(find("ID:U7"), nullptr);
    EXPECT_NE(find("Bob"), nullptr);
    EXPECT_NE(find("Cy"), nullptr);
    for (int i : {0, 1}) {
        EXPECT_TRUE(lvtest::isShown(page->memberSlot(i).del)) << i;
    }

    lv_obj_t *del = page->memberSlot(0).del;
    const lv_point_t p = lvtest::centreOf(del);
    screen->press(p.x, p.y);
    EXPECT_EQ(textColour(del), colour(kWhite));
    slideOff(del);
    EXPECT_EQ(textColour(del), lv_color_to32(g_themeColorConfig.accentColor));
    account.sync();
    EXPECT_TRUE(account.value("MEMBER1/Eabled").toBool());

    struct Case {
        int slot;
        const char *disabled;
    } cases[] = {{0, "MEMBER1/Eabled"}, {1, "MEMBER2/Eabled"}};
    for (const Case &c : cases) {
        QElapsedTimer tapped;
        tapped.start();
        tap(page->memberSlot(c.slot).del);
        EXPECT_LT(tapped.elapsed(), 2500) << "the page waited for the cloud";
        account.sync();
        EXPECT_FALSE(account.value(c.disabled).toBool()) << c.slot;
        const auto &m = page->memberSlot(c.slot);
        EXPECT_STREQ(static_cast<const char *>(lv_img_get_src(m.picture)), "S:detailInfoBinding_notAdded_74.png");
        EXPECT_EQ(std::string(lv_label_get_text(m.name)), "#6A707D Not added#");
        EXPECT_FALSE(lvtest::isShown(m.del)) << c.slot;
    }
    EXPECT_EQ(account.value("MEMBER1/Name").toString(), "Cy");  // the second member moved up
    ASSERT_TRUE(KLController::waitForAccountRequests(30000));
    QStringList removed;
    for (const QJsonObject &r : cloud.requests(removeApi)) {
        removed << r.value("body").toString();
    }
    EXPECT_EQ(removed.size(), 2) << removed.join(" | ").toStdString();
    EXPECT_TRUE(removed.value(0).contains("M1")) << removed.value(0).toStdString();
    EXPECT_TRUE(removed.value(1).contains("M2")) << removed.value(1).toStdString();
    EXPECT_EQ(shown(), EN_WIDGET_DETAIL_INFO_BINDING);

    resolveSum = 3;
    lv_obj_add_flag(page->get_current_obj(), LV_OBJ_FLAG_USER_1);  // marks the screen before the sign-out
    tap(page->logoutButton());
    account.sync();
    EXPECT_FALSE(account.value("USER/Eabled").toBool());
    EXPECT_FALSE(lv_obj_has_flag(g_currentWidget->get_current_obj(), LV_OBJ_FLAG_USER_1));  // rebuilt
    EXPECT_EQ(shown(), EN_WIDGET_DETAIL_INFO_BINDING);
    EXPECT_EQ(resolveSum, 0);
    EXPECT_TRUE(KLController::waitForAccountRequests(30000));  // the new registration, before the root goes
}

}  // namespace
