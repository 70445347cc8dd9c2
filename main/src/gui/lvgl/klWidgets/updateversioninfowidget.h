// Screen 18: what an update would install (new version, and from the cloud also the release time and notes;
// from a stick the running and the package version) and the upgrade button that opens screen 20.
#pragma once

#include <QList>
#include <QVariant>

#include "basicwidget.h"
#include "ui_header.h"

// Sizes of the entry list for a screen w x h with n entries (integer arithmetic throughout).
struct VersionInfoLayout {
    int unit, gap, padLeft;
    int entryW, entryH;
    int rows;
    int buttonW;
    int bodyH;
    int notesW, notesH;
};
VersionInfoLayout versionInfoLayout(int w, int h, int headerHeight, int entries, bool horizontal);

class UpdateVersionInfoWidget : public BasicWidget {
public:
    UpdateVersionInfoWidget(short w, short h, lv_obj_t *parent = nullptr);

    void getUpdateVersionInfo();
    void initBody();
    void initHeader();
    void initFooterBody(short w, short h);
    // Draws one entry into the body; the release notes also get their area after it.
    void addParaItem(const char *name, const char *value, short w, short h);

    static void return_event_cb(lv_event_t *e);
    static void select_clicked_Btn_event_cb(lv_event_t *e);

    const QList<QVariant> &entries() const { return m_entries; }
    lv_obj_t *body() const { return m_body; }
    lv_obj_t *upgradeButton() const { return m_button; }
    // The release-notes area (the last one drawn), or null.
    lv_obj_t *notesArea() const { return m_notes; }

private:
    short m_w = 0;
    short m_h = 0;
    UiHeader m_header;
    QList<QVariant> m_entries;
    lv_obj_t *m_body = nullptr;
    lv_obj_t *m_footer = nullptr;
    lv_obj_t *m_button = nullptr;
    lv_obj_t *m_notes = nullptr;
    int m_bodyH = 0;
    int m_notesW = 0;
    int m_notesH = 0;
};
