// Screen 36, one cloud model: cover, size, layer count, file size, upload date and a download button that
// hands the model's address to the download screen (7). The details come from the model-library client
// (g_pOnlineModel, the id in its m_modelId): the first build shows an empty page and asks for them once;
// they reach the GUI thread queued and, while this screen is shown, rebuild it filled. Empty details (an id
// the client does not know) show a "not found" page once, without asking again. The download button does
// nothing until the details hold an address. GUI thread only.
//
// The carousel layout (several covers one at a time, with arrows and swipes) is built by addModelViewImgItem;
// the screen uses the single-cover page.
#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include "basicwidget.h"
#include "ui_header.h"

// The details on show; empty while none are held. The return button empties it.
extern QMap<QString, QVariant> modelInfoMap;
// The cover the carousel shows, counted from 1.
extern int curShowImg;

// Swipe direction from a press point to a release point: 1 left, 2 right, 4 up, 8 down, 0 none (a move of
// at most 15 pixels, or as far across as along).
int judgment_get_slide_gesture(lv_point_t pressed, lv_point_t released);
// "120 Layer" reads "120 " + the translated word; a value without "layer" (any case) stays as it is.
QString modelLayerText(const QString &value);

class KlwModelMsgWidget : public BasicWidget {
    Q_OBJECT
public:
    KlwModelMsgWidget(short w, short h, lv_obj_t *parent = nullptr);
    ~KlwModelMsgWidget() override;

    void initHeader();
    void initBody();
    void addModelDisplayImgItem(lv_obj_t *body);
    void addModelDetailItem(lv_obj_t *parent, int w, int h, const QString &icon, const QString &value);
    // The carousel layout on body.
    void addModelViewImgItem(lv_obj_t *body);
    void addModelInfoItem(lv_obj_t *parent, int w, int h, const QString &title, const QString &value);

    static void waiting_timer_timeout_event_cb(lv_timer_t *timer);
    static void return_event_cb(lv_event_t *e);
    static void select_download_event_cb(lv_event_t *e);
    static void left_arrow_event_cb(lv_event_t *e);
    static void right_arrow_event_cb(lv_event_t *e);
    static void scroll_left_right_refresh_event_cb(lv_event_t *e);
    static void show_scallimg_set_label(lv_obj_t *coverImg);
    static void arrowOpaStyleSet(lv_obj_t *left, lv_obj_t *right);

    // For the tests: the objects of the shown instance (null when none).
    struct View {
        lv_obj_t *body, *cover, *downloadBtn, *notFound;
        lv_obj_t *leftArrow, *rightArrow, *indicator;
    };
    static View view();
    // Forgets the held details and the not-found mark.
    static void resetForTests();

public slots:
    static void refreshModelMsgPage();

private:
    void onDetails(const QVariantMap &details);

    short m_w = 0;
    short m_h = 0;
    UiHeader m_header;
    lv_obj_t *m_body = nullptr;
    lv_timer_t *m_fetchTimer = nullptr;
    View m_view{};
    lv_point_t m_swipeStart{0, 0};

    static void stepCover(lv_event_t *e, int step);
};
