// The version information (screen 18) and no-update (19) screens in both modes and orientations: the
// entries and their values, the release notes in their own area as wide as an entry, the upgrade button's
// release test, and the completed progress arc with the running version.
#include <QTemporaryFile>

#include "klWidgets/noupdatewidget.h"
#include "klWidgets/updateversioninfowidget.h"
#include "update_screenfixture.h"

namespace {

class UpdateInfoTest : public UpdateScreenTest {
protected:
    static void offer(const QString &notes, const QString &published = "2026/12/01") {
        std::lock_guard<std::mutex> lock(g_machineLatestBetaInfoLock);
        g_machineLatestBetaInfo.tag_name = "1.4.0";
        g_machineLatestBetaInfo.published_at = published;
        g_machineLatestBetaInfo.html_zh_cn = notes;
    }
    UpdateVersionInfoWidget *info() const { return dynamic_cast<UpdateVersionInfoWidget *>(g_currentWidget); }
    std::vector<std::string> entryNames() const {
        std::vector<std::string> out;
        for (const QVariant &e : info()->entries()) {
            out.push_back(e.toMap().value("name").toString().toStdString() + "=" +
                          e.toMap().value("value").toString().toStdString());
        }
        return out;
    }
};

TEST_F(UpdateInfoTest, EntriesOfBothModesInBothOrientations) {
    const QString notes = QString("Fixes the resin counter. ").repeated(30);
    for (const auto &size : {std::pair<lv_coord_t, lv_coord_t>{320, 240}, {240, 320}}) {
        const std::string orient = size.first > size.second ? "land" : "port";
        SCOPED_TRACE(orient);
        startScreens(size.first, size.second, {EN_WIDGET_UPDATE_DOWNLOAD});

        g_isRemoteUpdate = true;
        offer(notes, "2026/12/01 12:00:00 a release time far too long for its line");
        show(EN_WIDGET_UPDATE_VERSION_INFO);
        ASSERT_NE(info(), nullptr);
        EXPECT_EQ(entryNames(), (std::vector<std::string>{
                                    tr("updateVerUpdateVer") + "=v1.4.0",
                                    tr("remoteUpdateReleaseTime") + "=2026/12/01 12:00:00 a release time far too "
                                                                    "long for its line",
                                    tr("remoteUpdateUpdateContent") + "=" + notes.toStdString()}));
        EXPECT_EQ(updatePkgVersion, "v1.4.0");
        lv_obj_update_layout(lv_scr_act());
        lv_obj_t *area = info()->notesArea();
        ASSERT_NE(area, nullptr);
        lv_obj_t *firstEntry = lv_obj_get_child(info()->body(), 0);
        EXPECT_EQ(lv_obj_get_width(area), lv_obj_get_width(firstEntry));
        lv_obj_t *notesLabel = lv_obj_get_child(area, 0);
        EXPECT_GT(lv_obj_get_height(notesLabel), lv_obj_get_height(area));  // taller: it scrolls
        EXPECT_EQ(lv_label_get_long_mode(lvtest::findByText(info()->body(), "2026/12/01 12:00:00 a release time "
                                                                            "far too long for its line")),
                  LV_LABEL_LONG_DOT);
        snapshot("update_info_remote_" + orient);

        g_isRemoteUpdate = false;
        updatePkgVersion = "1.2.3";
        show(EN_WIDGET_UPDATE_VERSION_INFO);
        EXPECT_EQ(entryNames(),
                  (std::vector<std::string>{tr("updateVerCurVer") + "=v1.0.0", tr("updateVerUpdateVer") + "=v1.2.3"}));
        EXPECT_EQ(info()->notesArea(), nullptr);
        snapshot("update_info_local_" + orient);

        // Released outside itself the upgrade button does nothing; inside it opens screen 20.
        slideOff(info()->upgradeButton(), 0, -60);
        EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_UPDATE_VERSION_INFO);
        clickObj(info()->upgradeButton());
        EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_UPDATE_DOWNLOAD);
    }
}

TEST_F(UpdateInfoTest, WithoutEntryTextsEveryEntryIsDrawnAsNotes) {
    QTemporaryFile emptyIni;
    ASSERT_TRUE(emptyIni.open());
    QSettings noTexts(emptyIni.fileName(), QSettings::IniFormat);
    g_curLangManager = &noTexts;
    g_isRemoteUpdate = true;
    offer("notes");
    startScreens(320, 240, {});
    show(EN_WIDGET_UPDATE_VERSION_INFO);
    // Three entries, each followed by a notes area holding its value.
    ASSERT_EQ(lv_obj_get_child_cnt(info()->body()), 6u);
    EXPECT_NE(lvtest::findByText(info()->body(), "v1.4.0"), nullptr);
    g_curLangManager = translations.get();
}

TEST_F(UpdateInfoTest, NoUpdateShowsRunningVersionAndCompletedArc) {
    for (const auto &size : {std::pair<lv_coord_t, lv_coord_t>{320, 240}, {240, 320}}) {
        const std::string orient = size.first > size.second ? "land" : "port";
        SCOPED_TRACE(orient);
        startScreens(size.first, size.second, {});
        show(EN_WIDGET_NO_UPDATE);
        auto *screen19 = dynamic_cast<noUpdateWidget *>(g_currentWidget);
        ASSERT_NE(screen19, nullptr);
        const updatescreen::TwoAreas &a = screen19->areas();
        EXPECT_EQ(text(a.versionLabel), "v1.0.0");
        EXPECT_EQ(text(a.statusLabel), tr("latestSetIsLatestVer"));
        EXPECT_EQ(text(a.buttonLabel), tr("latestSetOk"));
        EXPECT_EQ(lv_arc_get_value(a.arc), 100);
        screen->advance(600);  // the arc's label animation shows the done mark (the screens' time)
        lv_obj_t *tick = nullptr;
        for (uint32_t i = 0; i < lv_obj_get_child_cnt(a.progressArea); ++i) {
            lv_obj_t *c = lv_obj_get_child(a.progressArea, static_cast<int32_t>(i));
            if (lv_obj_check_type(c, &lv_img_class)) {
                tick = c;
            }
        }
        ASSERT_NE(tick, nullptr);
        EXPECT_TRUE(lvtest::isShown(tick));
        snapshot("update_none_" + orient);
        clickObj(a.button);
        EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_MAIN);
    }
}

}  // namespace
