/*
 * Builds the page of one cloud model and fills it by a rebuild, not by updating it in place. With
 * no details held and no not-found mark, the constructor starts a timer that asks the client until
 * a request is accepted; onDetails stores the answer and requests a rebuild, whose constructor
 * then finds something held and asks no more. modelInfoMap, the not-found mark and curShowImg
 * therefore live outside the instance, and return_event_cb empties the first two for the next
 * model. Widget pointers sit in a State attached to the root, which the static callbacks find from
 * the object that got the event.
 */
#include "klWidgets/klwmodelmsgwidget.h"

#include <QDebug>
#include <QStringList>

#include <cstdlib>

#include "config/cuslangmanager.h"
#include "customcontrols.h"
#include "klWidgets/firstchoice.h"
#include "guiglobals.h"
#include "klcontroller_modellibrary.h"
#include "klWidgets/printscreenparts.h"
#include "screenrow.h"
#include "screenrecord.h"
#include "ui_theme.h"
#include "widgetsctr.h"
#include "logging.h"

// Being empty is a signal as well as a lack of data: together with a cleared not-found mark it
// makes the constructor ask the client.
QMap<QString, QVariant> modelInfoMap;
// Set back to 1 by each constructor, so a rebuild also returns the carousel to its first cover.
int curShowImg = 1;

namespace {

// Also the retry interval: the timer repeats at this pace while the client refuses.
const uint32_t kFetchDelayMs = 50;
const int kFrameW = 157;
const int kFrameH = 180;
// Four rows take 128 pixels of the details area, which is kFrameH less the header height, so they
// fit while the header is at most 52 high.
const int kDetailRowH = 32;
const int kInfoRowH = 50;
const int kSwipeMin = 15;
const lv_opa_t kArrowDim = 76;
const char kLeftArrow[] = "S:leftArrowIcon.png";
const char kRightArrow[] = "S:rightArrowIcon.png";

// Set when the client delivered empty details: the rebuilt page says "not found" and asks no more. Like
// modelInfoMap it outlives the instance, since the details' arrival rebuilds the screen.
struct Kept {
    bool notFound = false;
};

// Returns a reference, so callers set the mark by assigning to the call.
bool &notFound() { return screenKept<Kept>().notFound; }

// A key that is not held gives an empty string, which lets the page be built before the details
// arrive.
QString info(const char *key) { return modelInfoMap.value(key).toString(); }

// 0 while no details are held, which stops stepping and dims both arrows.
int coverCount() { return modelInfoMap.value("coverNum").toInt(); }

// The text scrolls only when the label is narrower than it, so a caller has to set a width; left
// alone, the label grows to its content.
lv_obj_t *scrollingLabel(lv_obj_t *parent, const QString &text, lv_text_align_t align) {
    lv_obj_t *label = lv_label_create(parent);
    lv_obj_add_style(label, &ui_theme_style[UiStyle::Label], 0);
    lv_obj_set_style_text_align(label, align, 0);
    lv_label_set_long_mode(label, LV_LABEL_LONG_SCROLL_CIRCULAR);
    lv_label_set_text(label, text.toUtf8().constData());
    return label;
}

// The title-and-label widths of a row w wide whose first part is first: the first part gets at most a third.
void shareRow(lv_obj_t *first, lv_obj_t *value, int w) {
    // LVGL computes sizes lazily: without this update the width read next could be the one from
    // before the text or image was set.
    lv_obj_update_layout(first);
    const int firstW = lv_obj_get_width(first);
    // In a row 300 wide, a first part of 120 is cut to 100 and the value gets 190; a first part of
    // 60 keeps its width and the value gets 220.
    if (w / 3 < firstW) {
        lv_obj_set_width(first, w / 3);
        lv_obj_set_width(value, w * 2 / 3 - 10);
    } else {
        lv_obj_set_width(value, w - firstW - 20);
    }
}

lv_obj_t *downloadButton(lv_obj_t *parent, int w, int h) {
    lv_obj_t *btn = lv_btn_create(parent);
    lv_obj_remove_style_all(btn);
    lv_obj_set_size(btn, w, h);
    lv_obj_t *label = lv_button_custom(btn, w, 0, w - 20, g_curLangManager.text("klwModelDL").toUtf8().constData(), 0,
                                       "", 0);
    // The label may be missing, so only its colour depends on it; the button still gets its click
    // handler.
    if (label != nullptr) {
        lv_obj_set_style_text_color(label, g_themeColorConfig.accentColor, 0);
    }
    lv_obj_center(btn);
    lv_obj_add_event_cb(btn, KlwModelMsgWidget::select_download_event_cb, LV_EVENT_CLICKED, nullptr);
    return btn;
}

}  // namespace

struct KlwModelMsgWidget::State {
    View view{};
    // The arrow areas arrowOpaStyleSet was given last (the carousel's).
    lv_obj_t *leftArea = nullptr;
    lv_obj_t *rightArea = nullptr;
    lv_point_t swipeStart{0, 0};
};

namespace {

// Shows the cover step places on from the current one, when there is one.
void stepCover(KlwModelMsgWidget::State &st, int step) {
    const int count = coverCount();
    const int next = curShowImg + step;
    // Covers do not wrap round: with three covers, a step of 1 from cover 3 gives 4 and changes
    // nothing. A single cover cannot be stepped at all.
    if (count < 2 || next < 1 || next > count || st.view.cover == nullptr) {
        return;
    }
    // Must change before the two calls below, since both read curShowImg to pick the image, the
    // count text and the active arrows.
    curShowImg = next;
    KlwModelMsgWidget::show_scallimg_set_label(st.view.cover);
    KlwModelMsgWidget::arrowOpaStyleSet(st.leftArea, st.rightArea);
}

}  // namespace

int judgment_get_slide_gesture(lv_point_t pressed, lv_point_t released) {
    const int dx = released.x - pressed.x;
    const int dy = released.y - pressed.y;
    int dir = 0;
    // The longer axis decides. A press at (200,100) released at (160,110) gives dx -40 and dy 10,
    // so the move is horizontal and the result is 1. Equal distances match neither branch and give
    // 0.
    if (std::abs(dy) < std::abs(dx)) {
        dir = dx < -kSwipeMin ? 1 : (dx > kSwipeMin ? 2 : 0);
    } else if (std::abs(dx) < std::abs(dy)) {
        dir = dy < -kSwipeMin ? 4 : (dy > kSwipeMin ? 8 : 0);
    }
    if (dir == 0) {
        qCDebug(lcGui) << "slide dir : " << dir;
    }
    return dir;
}

QString modelLayerText(const QString &value) {
    if (!value.contains("layer", Qt::CaseInsensitive)) {
        return value;
    }
    // Only the part before the first space is kept, so the unit's spelling in the details does not
    // matter.
    return value.split(' ').first() + " " + g_curLangManager.text("klwModelLayer");
}

SCREEN_ROW(KlwModelMsgWidget, EN_WIDGET_KLW_MODEL_MSG, "model_detail")

KlwModelMsgWidget::KlwModelMsgWidget(short w, short h, lv_obj_t *parent) : BasicWidget(nullptr, true) {
    Q_UNUSED(parent);
    set_ui_size(w, h, false);
    m_w = w;
    m_h = h;
    curShowImg = 1;
    // Has to come before initBody and the page builders, which store their widgets in the state's
    // view.
    m_state = screenstate::attach<State>(m_root);
    // Details already held mean this is the rebuild after their arrival; the not-found mark means
    // the client has answered with nothing. Asking again in either case would loop through answer
    // and rebuild.
    if (modellibrary::exists() && modelInfoMap.isEmpty() && !notFound()) {
        // Queued to this screen: the details are handled on the GUI thread, and not at all once it is gone.
        modellibrary::onModelInfo(this, [this](const QVariantMap &details) { onDetails(details); });
        m_fetchTimer = lv_timer_create(waiting_timer_timeout_event_cb, kFetchDelayMs, this);
    }
    initBody();
    initHeader();
    if (notFound()) {
        // This local label hides the function of the same name for the rest of the block.
        lv_obj_t *notFound = scrollingLabel(m_body, g_curLangManager.text("prntListNoFindModel"), LV_TEXT_ALIGN_CENTER);
        m_state->view.notFound = notFound;
        lv_obj_set_width(notFound, m_w - 40);
        lv_obj_center(notFound);
    } else {
        addModelDisplayImgItem(m_body);
    }
}

KlwModelMsgWidget::~KlwModelMsgWidget() {
    // The timer holds a bare pointer to this screen, so it must not outlive it. The callback nulls
    // the member whenever it deletes the timer itself, which keeps this from deleting it twice.
    if (m_fetchTimer != nullptr) {
        lv_timer_del(m_fetchTimer);
    }
}

KlwModelMsgWidget::View KlwModelMsgWidget::view() {
    // The cast gives null when another screen, or none, is current; the caller then gets a View of
    // null pointers.
    auto *shown = dynamic_cast<KlwModelMsgWidget *>(g_currentWidget);
    return shown != nullptr ? shown->m_state->view : View{};
}

void KlwModelMsgWidget::resetForTests() {
    modelInfoMap.clear();
    notFound() = false;
    curShowImg = 1;
}

void KlwModelMsgWidget::refreshModelMsgPage() {
    requestRebuild();
}

void KlwModelMsgWidget::onDetails(const QVariantMap &details) {
    // Details that arrive after the user has left must not be stored: a filled modelInfoMap would
    // make the next model's page show them and ask for nothing.
    if (BasicWidget::get_currWidget() != EN_WIDGET_KLW_MODEL_MSG) {
        return;
    }
    // A request of a model opened before may still finish while this one's waits: not this page's details.
    if (!details.isEmpty() && modellibrary::exists() &&
        details.value("id").toString() != modellibrary::modelId()) {
        return;
    }
    // Both are set before the rebuild is requested, because the new instance chooses between the
    // filled page, the not-found page and a new request from these two alone.
    modelInfoMap = details;
    notFound() = details.isEmpty();
    if (modellibrary::exists()) {
        modellibrary::setModelInfo(details);
    }
    qCDebug(lcGui) << "modelInfoMap size : " << modelInfoMap.size();
    refreshModelMsgPage();
}

void KlwModelMsgWidget::waiting_timer_timeout_event_cb(lv_timer_t *timer) {
    auto *self = static_cast<KlwModelMsgWidget *>(timer->user_data);
    // Without a client there is nobody to ask; the timer ends and the page stays as built.
    if (!modellibrary::exists()) {
        lv_timer_del(timer);
        self->m_fetchTimer = nullptr;
        return;
    }
    const QString id = modellibrary::modelId();
    if (id.isEmpty()) {
        qCDebug(lcGui) << "model_id is NUll";
        lv_timer_del(timer);
        self->m_fetchTimer = nullptr;
        // No model is chosen, so the screen leaves by itself. The null event tells return_event_cb
        // that this is not a tap to be checked.
        return_event_cb(nullptr);
        return;
    }
    // Refused while another request of the client runs: asked again on the next tick.
    if (modellibrary::fetchInfo(id) == 0) {
        lv_timer_del(timer);
        self->m_fetchTimer = nullptr;
    }
}

void KlwModelMsgWidget::initHeader() {
    // The title is empty on the first build and appears with the rebuild, since nothing updates
    // the header later.
    m_header.init(m_root, return_event_cb, info("name").toStdString(), "");
}

void KlwModelMsgWidget::initBody() {
    m_body = lv_obj_create(m_root);
    lv_obj_remove_style_all(m_body);
    lv_obj_add_style(m_body, &ui_theme_style[UiStyle::Body], 0);
    lv_obj_align(m_body, LV_ALIGN_TOP_LEFT, 0, m_headerHeight);
    lv_obj_clear_flag(m_body, LV_OBJ_FLAG_SCROLLABLE);
    m_state->view.body = m_body;
}

void KlwModelMsgWidget::addModelDisplayImgItem(lv_obj_t *body) {
    // Example for a body of 480 by 272: u is 48, m is 9, rowW is 462 and infoW is 462 - 157 - 9 =
    // 296, with a download button 115 wide. The frame keeps its fixed size, so the text column
    // takes up changes in width.
    const int W = m_w;
    const int H = m_h;
    const int T = m_headerHeight;
    const int u = H * 10 / 56;
    const int m = u * 20 / 100;
    const int rowW = W - 2 * m;
    const int infoW = rowW - kFrameW - m;

    lv_obj_t *row = printscreen::area(body, rowW, H * 3 / 4);
    lv_obj_center(row);
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(row, LV_FLEX_ALIGN_SPACE_BETWEEN, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);

    lv_obj_t *frame = printscreen::area(row, kFrameW, kFrameH);
    lv_obj_set_style_border_width(frame, 1, 0);
    lv_obj_set_style_border_color(frame, g_themeColorConfig.headBorderColor, 0);
    lv_obj_set_style_radius(frame, 13, 0);
    const QString cover = info("cover1");
    // Without a cover address the bordered frame stays empty, and the view's cover stays null.
    if (!cover.isEmpty()) {
        lv_obj_t *img = lv_img_create(frame);
        lv_img_set_src(img, cover.toUtf8().constData());
        lv_obj_img_png_set_zoom(img, cover.toUtf8().constData(), kFrameW - 4 * m, 144);
        lv_obj_clear_flag(img, LV_OBJ_FLAG_SCROLLABLE);
        lv_obj_center(img);
        m_state->view.cover = img;
    }

    lv_obj_t *column = printscreen::area(row, infoW, kFrameH);
    lv_obj_set_flex_flow(column, LV_FLEX_FLOW_COLUMN);
    lv_obj_t *details = printscreen::area(column, infoW, kFrameH - T);
    // Each detail row is as wide as this area, so wrapping puts one on each line.
    lv_obj_set_flex_flow(details, LV_FLEX_FLOW_ROW_WRAP);
    lv_obj_t *buttonArea = printscreen::area(column, infoW, T);

    addModelDetailItem(details, infoW, kDetailRowH, "S:model_size.png", info("modelSize") + "mm");
    addModelDetailItem(details, infoW, kDetailRowH, "S:model_layers.png", info("layersNum"));
    addModelDetailItem(details, infoW, kDetailRowH, "S:model_file_size.png", info("fileSize"));
    addModelDetailItem(details, infoW, kDetailRowH, "S:model_time.png", info("date"));
    m_state->view.downloadBtn = downloadButton(buttonArea, u * 24 / 10, T);
}

void KlwModelMsgWidget::addModelDetailItem(lv_obj_t *parent, int w, int h, const QString &icon,
                                           const QString &value) {
    lv_obj_t *row = printscreen::area(parent, w, h);
    lv_obj_t *img = lv_img_create(row);
    lv_img_set_src(img, icon.toUtf8().constData());
    lv_obj_img_png_set_zoom(img, icon.toUtf8().constData(), 16, 16);
    lv_obj_clear_flag(img, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_align(img, LV_ALIGN_TOP_LEFT, 0, 5);
    lv_obj_t *label = scrollingLabel(row, modelLayerText(value), LV_TEXT_ALIGN_RIGHT);
    // shareRow may narrow the icon, so the label is placed afterwards: lv_obj_align_to sets the
    // position once and does not follow later changes.
    shareRow(img, label, w);
    lv_obj_align_to(label, img, LV_ALIGN_OUT_RIGHT_MID, 5, 0);
}

void KlwModelMsgWidget::addModelViewImgItem(lv_obj_t *body) {
    const bool land = g_isHorizontal;
    const int W = m_w;
    const int H = m_h;
    const int T = m_headerHeight;
    // The unit comes from the short side of the usual panel shape: height in landscape, width in
    // portrait. Nearly all other sizes below are fractions of it or of the screen.
    const int u = (land ? H : W) * 10 / 48;
    const int m = u * 20 / 100;
    const int rowW = W - 2 * m;
    int rowH, frameW, frameH, picW, picH, infoW, infoH, btnW;
    // Example for 800 by 480: u is 100, m is 20, rowW is 760, the frame is 410 by 360, the picture
    // box 330 by 288, and the text column gets 760 - 410 - 20 = 330. The division by 10 comes
    // first, so a unit of 48 gives a frame of 4 * 41 = 164.
    if (land) {
        rowH = 3 * H / 4;
        frameW = (u / 10) * 41;
        frameH = rowH;
        picW = frameW - 4 * m;
        picH = frameH * 4 / 5;
        infoW = rowW - frameW - m;
        infoH = frameH;
        btnW = u * 24 / 10;
    } else {
        // In portrait the frame and the text are stacked, each about half the row's height. For
        // 480 by 800 with a header of 60, rowH is 700, the frame is 440 by 350 and the text column
        // 330 high.
        rowH = H - T - 2 * m;
        frameW = rowW;
        frameH = rowH / 2;
        picW = frameW - 4 * m;
        picH = frameH * 3 / 5;
        infoW = rowW;
        infoH = frameH - m;
        btnW = infoW - 2 * m;
    }
    const int arrowW = picW / 7;
    const int arrowH = picH / 2;

    lv_obj_t *row = printscreen::area(body, rowW, rowH);
    lv_obj_center(row);
    lv_obj_set_flex_flow(row, land ? LV_FLEX_FLOW_ROW : LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(row, LV_FLEX_ALIGN_SPACE_BETWEEN, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);

    lv_obj_t *frame = printscreen::area(row, frameW, frameH);
    lv_obj_set_style_border_width(frame, 2, 0);
    lv_obj_set_style_border_color(frame, g_themeColorConfig.headBorderColor, 0);
    lv_obj_set_style_radius(frame, 28, 0);

    lv_obj_t *cover = lv_img_create(frame);
    lv_img_set_src(cover, info("cover1").toUtf8().constData());
    lv_obj_img_png_set_zoom(cover, info("cover1").toUtf8().constData(), picW, picH);
    lv_obj_center(cover);
    m_state->view.cover = cover;

    // The swipe area leaves an arrow's width free on both sides of the picture box. It must be
    // made clickable to receive the press and release that a swipe is measured from.
    lv_obj_t *swipe = printscreen::area(frame, picW - 2 * arrowW, picH);
    lv_obj_add_flag(swipe, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_center(swipe);
    lv_obj_add_event_cb(swipe, scroll_left_right_refresh_event_cb, LV_EVENT_ALL, cover);

    struct Arrow {
        const char *src;
        lv_align_t align;
        lv_event_cb_t cb;
        lv_obj_t **out;
    } arrows[] = {{kLeftArrow, LV_ALIGN_LEFT_MID, left_arrow_event_cb, &m_state->view.leftArrow},
                  {kRightArrow, LV_ALIGN_RIGHT_MID, right_arrow_event_cb, &m_state->view.rightArrow}};
    // The click handler sits on the area, not on the small image, and the area is what the view
    // and arrowOpaStyleSet work with; the image must stay its first child.
    for (const Arrow &a : arrows) {
        lv_obj_t *area = printscreen::area(frame, arrowW, arrowH);
        lv_obj_align(area, a.align, 0, 0);
        lv_obj_t *img = lv_img_create(area);
        lv_img_set_src(img, a.src);
        lv_obj_center(img);
        lv_obj_add_event_cb(area, a.cb, LV_EVENT_CLICKED, cover);
        *a.out = area;
    }

    lv_obj_t *indicator = printscreen::area(frame, u * 8 / 10, u * 32 / 100);
    lv_obj_set_style_radius(indicator, 16, 0);
    lv_obj_set_style_bg_opa(indicator, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(indicator, g_themeColorConfig.headBgColor, 0);
    lv_obj_align(indicator, LV_ALIGN_BOTTOM_RIGHT, -10, -16);
    lv_obj_t *count = lv_label_create(indicator);
    if (ui_freetype_font[1].font != nullptr) {
        lv_obj_set_style_text_font(count, ui_freetype_font[1].font, 0);
    }
    lv_obj_center(count);
    // show_scallimg_set_label finds the count label through the cover's user data, so this has to
    // be set before the call below, or the first count would not be written.
    lv_obj_set_user_data(cover, count);
    m_state->view.indicator = count;
    show_scallimg_set_label(cover);
    arrowOpaStyleSet(m_state->view.leftArrow, m_state->view.rightArrow);

    lv_obj_t *column = printscreen::area(row, infoW, infoH);
    lv_obj_set_flex_flow(column, LV_FLEX_FLOW_COLUMN);
    addModelInfoItem(column, infoW, kInfoRowH, g_curLangManager.text("klwModelModelSize"), info("modelSize") + "mm");
    addModelInfoItem(column, infoW, kInfoRowH, g_curLangManager.text("klwModelFileSize"), info("fileSize"));
    addModelInfoItem(column, infoW, kInfoRowH, g_curLangManager.text("klwModelLayers"), info("layersNum"));
    addModelInfoItem(column, infoW, kInfoRowH, g_curLangManager.text("klwModelUploadTime"), info("date"));
    m_state->view.downloadBtn = downloadButton(column, btnW, T);
}

void KlwModelMsgWidget::addModelInfoItem(lv_obj_t *parent, int w, int h, const QString &title,
                                         const QString &value) {
    lv_obj_t *row = printscreen::area(parent, w, h);
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(row, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_t *titleLabel = scrollingLabel(row, title, LV_TEXT_ALIGN_LEFT);
    // shareRow does not measure the colon; only the 10 or 20 pixels it holds back leave room for
    // it.
    scrollingLabel(row, ":", LV_TEXT_ALIGN_LEFT);
    lv_obj_t *valueLabel = scrollingLabel(row, modelLayerText(value), LV_TEXT_ALIGN_LEFT);
    shareRow(titleLabel, valueLabel, w);
}

void KlwModelMsgWidget::show_scallimg_set_label(lv_obj_t *coverImg) {
    if (coverImg == nullptr) {
        return;
    }
    // The details hold the covers under numbered keys: with curShowImg 2 and coverNum 3 this reads
    // "cover2" and the label shows "2/3".
    const QString src = info(QString("cover%1").arg(curShowImg).toUtf8().constData());
    lv_img_set_src(coverImg, src.toUtf8().constData());
    lv_obj_center(coverImg);
    auto *count = static_cast<lv_obj_t *>(lv_obj_get_user_data(coverImg));
    if (count != nullptr) {
        lv_label_set_text(count, QString("%1/%2").arg(curShowImg).arg(coverCount()).toUtf8().constData());
    }
}

void KlwModelMsgWidget::arrowOpaStyleSet(lv_obj_t *left, lv_obj_t *right) {
    // Remembers the areas so that stepCover can restyle them after a swipe, when the event's
    // target is the swipe area and not an arrow.
    if (State *st = screenstate::of<State>(left != nullptr ? left : right)) {
        st->leftArea = left;
        st->rightArea = right;
    }
    const int count = coverCount();
    // With three covers, cover 1 has only the right arrow active, cover 2 both, and cover 3 only
    // the left. With one cover or none, both are off.
    const bool leftOn = count > 1 && curShowImg > 1;
    const bool rightOn = count > 1 && curShowImg < count;
    for (const auto &arrow : {std::make_pair(left, leftOn), std::make_pair(right, rightOn)}) {
        if (arrow.first == nullptr) {
            continue;
        }
        lv_obj_t *img = lv_obj_get_child(arrow.first, 0);
        if (img != nullptr) {
            lv_obj_set_style_img_opa(img, arrow.second ? static_cast<lv_opa_t>(LV_OPA_COVER) : kArrowDim, 0);
        }
        // Dimming alone would leave the arrow reacting to taps, so the clickable flag follows the
        // same condition.
        if (arrow.second) {
            lv_obj_add_flag(arrow.first, LV_OBJ_FLAG_CLICKABLE);
        } else {
            lv_obj_clear_flag(arrow.first, LV_OBJ_FLAG_CLICKABLE);
        }
    }
}

void KlwModelMsgWidget::left_arrow_event_cb(lv_event_t *e) {
    stepCover(*screenstate::of<State>(lv_event_get_target(e)), -1);
}

void KlwModelMsgWidget::right_arrow_event_cb(lv_event_t *e) {
    stepCover(*screenstate::of<State>(lv_event_get_target(e)), 1);
}

void KlwModelMsgWidget::scroll_left_right_refresh_event_cb(lv_event_t *e) {
    const lv_event_code_t code = lv_event_get_code(e);
    // The handler is registered for all events of the area, so the many others, such as drawing,
    // are dropped here.
    if (code != LV_EVENT_PRESSED && code != LV_EVENT_RELEASED) {
        return;
    }
    State &st = *screenstate::of<State>(lv_event_get_target(e));
    lv_point_t p{0, 0};
    lv_indev_get_point(lv_indev_get_act(), &p);
    if (code == LV_EVENT_PRESSED) {
        // Kept in the state because the press and the release arrive as two separate events.
        st.swipeStart = p;
        return;
    }
    const int dir = judgment_get_slide_gesture(st.swipeStart, p);
    // Left and up both go forward, right and down both go back; a move too short or exactly
    // diagonal leaves the cover alone.
    if (dir == 1 || dir == 4) {
        stepCover(st, 1);
    } else if (dir == 2 || dir == 8) {
        stepCover(st, -1);
    }
}

void KlwModelMsgWidget::select_download_event_cb(lv_event_t *e) {
    qCDebug(lcGui) << "select_download_event_cb";
    if (!BasicWidget::getReleaseCoordExistCom(lv_event_get_target(e))) {
        return;
    }
    const QString url = info("fileDownUrl");
    if (url.isEmpty()) {
        return;  // no details yet, or none to download
    }
    // The address is stored before the screen is requested, so it is in place when the download
    // screen is built.
    BasicWidget::setSlectFileName(url.toStdString());
    qCDebug(lcGui) << "fileDownUrl : " << url;
    requestShowScreen(EN_WIDGET_PRINT_FILE_DOWNLOAD);
}

void KlwModelMsgWidget::return_event_cb(lv_event_t *e) {
    // A null event comes from the fetch timer and skips the click check.
    if (e != nullptr && lv_event_get_code(e) != LV_EVENT_CLICKED) {
        return;
    }
    // Both must go: a filled map would show this model again for the next one opened, and a kept
    // mark would show it as not found without asking.
    modelInfoMap.clear();
    notFound() = false;
    requestReturn();
}
