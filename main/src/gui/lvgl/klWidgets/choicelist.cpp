/*
 * Builds a pick list out of plain LVGL objects and reports the chosen entry through a callback.
 * Opening creates one button per entry and records in a map which index each button stands for. A
 * click looks its button up there, closes the list and only then runs the callback. Closing clears
 * the pointers at once but leaves the deletion to LVGL, while the destructor deletes immediately.
 */
#include "klWidgets/choicelist.h"

#include <QString>
#include <QVariantMap>

#include <algorithm>

#include "config/cussetting.h"
#include "ui_theme.h"

namespace {
const char kKorean[] = "한글";
}  // namespace

ChoiceList::~ChoiceList() {
    // The screen goes while its list is open: the list must not outlive the callbacks' owner.
    lv_obj_t *top = m_backdrop != nullptr ? m_backdrop : m_list;
    // The list is a child of the backdrop, so deleting the backdrop takes both. With a caller's
    // parent there is no backdrop and only the list goes.
    if (top != nullptr) {
        lv_obj_del(top);
    }
}

bool ChoiceList::open(lv_obj_t *parent, const QList<QVariant> &entries, int w, int entryH, int current,
                      bool region, Picked picked) {
    const int count = entries.size();
    // Refusing before the callback is stored keeps the one belonging to the list already open.
    if (m_list != nullptr || count == 0) {
        return false;
    }
    m_picked = std::move(picked);
    if (parent == nullptr) {
        m_backdrop = lv_obj_create(lv_layer_top());
        lv_obj_remove_style_all(m_backdrop);
        lv_obj_set_size(m_backdrop, lv_pct(100), lv_pct(100));
        lv_obj_set_style_bg_color(m_backdrop, lv_color_black(), 0);
        lv_obj_set_style_bg_opa(m_backdrop, 153, 0);
        lv_obj_add_flag(m_backdrop, LV_OBJ_FLAG_CLICKABLE);
        lv_obj_add_event_cb(m_backdrop, backdropClickedCb, LV_EVENT_CLICKED, this);
        parent = m_backdrop;
    }
    const int listH = entryH * std::min(count, 5);
    // With entryH 60, three entries give a list 180 high with rows of 60. Eight give 300 and still
    // rows of 60, so the last three are reached by scrolling.
    const int rowH = count < 6 ? listH / count : listH / 5;
    m_list = lv_obj_create(parent);
    lv_obj_set_size(m_list, w, listH);
    lv_obj_center(m_list);
    lv_obj_set_flex_flow(m_list, LV_FLEX_FLOW_COLUMN);
    // The entries share the list's height exactly: no padding or gaps that would push the last one out.
    lv_obj_set_style_pad_all(m_list, 0, 0);
    lv_obj_set_style_pad_row(m_list, 0, 0);
    m_entryIndex.clear();
    const bool koreanNow = readUiConfig("currentLang").toString() == QString::fromUtf8(kKorean);
    for (const QVariant &entry : entries) {
        const QVariantMap map = entry.toMap();
        const QString name = map.value("name").toString();
        const int index = map.value("Index").toInt();
        lv_obj_t *btn = lv_btn_create(m_list);
        lv_obj_set_size(btn, lv_pct(100), rowH);
        lv_obj_t *label = lv_label_create(btn);
        lv_label_set_text(label, name.toUtf8().constData());
        lv_obj_align(label, LV_ALIGN_LEFT_MID, 0, 0);
        const bool korean = region ? koreanNow : name == QString::fromUtf8(kKorean);
        lv_obj_add_style(btn, korean ? &ui_list_style_korea[UiListStyle::Text] : &ui_list_style_msyh[UiListStyle::Text], 0);
        if (index == current) {
            lv_obj_t *tick = lv_img_create(btn);
            lv_img_set_src(tick, "S:tickCheckIcon.png");
            lv_obj_align(tick, LV_ALIGN_RIGHT_MID, 0, 0);
        }
        lv_obj_add_event_cb(btn, entryClickedCb, LV_EVENT_CLICKED, this);
        // The index comes from the entry itself and may differ from its position in the list.
        m_entryIndex[btn] = index;
    }
    return true;
}

int ChoiceList::indexOf(lv_obj_t *button) const {
    const auto it = m_entryIndex.find(button);
    return it == m_entryIndex.end() ? -1 : it->second;
}

void ChoiceList::close() {
    // Deleted later: close runs inside the events of the list's own buttons.
    lv_obj_t *top = m_backdrop != nullptr ? m_backdrop : m_list;
    if (top != nullptr) {
        lv_obj_del_async(top);
    }
    // Cleared without waiting for the deletion, so open can succeed again straight away.
    m_backdrop = nullptr;
    m_list = nullptr;
    m_entryIndex.clear();
}

void ChoiceList::entryClickedCb(lv_event_t *e) {
    auto *self = static_cast<ChoiceList *>(lv_event_get_user_data(e));
    const int index = self->indexOf(lv_event_get_target(e));
    // Copied first because the callback may open a new list, which replaces m_picked while the old
    // one is still running.
    const Picked picked = self->m_picked;
    self->close();
    if (index >= 0 && picked) {
        picked(index);
    }
}

void ChoiceList::backdropClickedCb(lv_event_t *e) {
    // A click that bubbled up from a child has another target and leaves the list open.
    if (lv_event_get_target(e) == lv_event_get_current_target(e)) {
        static_cast<ChoiceList *>(lv_event_get_user_data(e))->close();
    }
}
