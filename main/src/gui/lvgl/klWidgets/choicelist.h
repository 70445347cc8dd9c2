// The in-place drop-down of the language and region rows: a list on a dimmed full-screen backdrop of the top
// layer, one list button per entry {"name", "Index"}, a tick on the current one. A pick or a click beside
// the list closes it; one list at a time.
#pragma once

#include <QList>
#include <QVariant>

#include <functional>
#include <map>

#include "lvgl.h"

class ChoiceList {
public:
    using Picked = std::function<void(int index)>;

    ChoiceList() = default;
    ~ChoiceList();
    ChoiceList(const ChoiceList &) = delete;
    ChoiceList &operator=(const ChoiceList &) = delete;

    // Opens the list on parent (null: a new backdrop), width w, each entry entryH high, at most five shown.
    // Region lists take the Korean font when the current language is Korean, language lists on the Korean
    // entry. False when a list is already open or there is nothing to list.
    bool open(lv_obj_t *parent, const QList<QVariant> &entries, int w, int entryH, int current, bool region,
              Picked picked);
    void close();

    lv_obj_t *list() const { return m_list; }
    // The entry index of a list button, -1 for anything else.
    int indexOf(lv_obj_t *button) const;

private:
    static void entryClickedCb(lv_event_t *e);
    static void backdropClickedCb(lv_event_t *e);

    lv_obj_t *m_backdrop = nullptr;
    lv_obj_t *m_list = nullptr;
    std::map<lv_obj_t *, int> m_entryIndex;
    Picked m_picked;
};
