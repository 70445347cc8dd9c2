// The rows a menu or list screen shows, typed, and which of the screen's objects stands for which row. A screen
// owns its table as a member (or in the state reached from its root), so its rows die with it and no later screen
// reads them. Where the shared lists (g_itemList, g_itemIndex_map) must show a screen's rows as well, the screen
// copies its table there in one place and never reads them back; screens whose rows other screens replace on
// purpose keep the shared g_itemList instead.
#pragma once

#include <QString>

#include <map>
#include <utility>
#include <vector>

#include "lvgl.h"

// A tile or link row: its text, its image when chosen and when not, and the screen it opens (-1: none).
struct TileRow {
    QString name;
    QString checkedImg;
    QString uncheckedImg;
    int jumpNum = -1;
};

// A row that shows one whole number within its limits, in a unit; `type` tells a screen's rows apart.
struct ValueRow {
    QString name;
    QString unit;
    int value = 0;
    int minValue = 0;
    int maxValue = 0;
    int type = 0;
};

template <class Row>
class RowTable {
public:
    // Drops the rows and every object's binding.
    void clear() {
        m_rows.clear();
        m_objects.clear();
    }
    void add(Row row) { m_rows.push_back(std::move(row)); }

    int size() const { return static_cast<int>(m_rows.size()); }
    bool empty() const { return m_rows.empty(); }
    // Null outside the table.
    const Row *at(int index) const {
        return index >= 0 && index < size() ? &m_rows[static_cast<size_t>(index)] : nullptr;
    }
    Row *at(int index) { return index >= 0 && index < size() ? &m_rows[static_cast<size_t>(index)] : nullptr; }
    typename std::vector<Row>::const_iterator begin() const { return m_rows.begin(); }
    typename std::vector<Row>::const_iterator end() const { return m_rows.end(); }

    // obj stands for row index from now on (an object stands for one row).
    void bind(const lv_obj_t *obj, int index) { m_objects[obj] = index; }
    void unbind(const lv_obj_t *obj) { m_objects.erase(obj); }
    // Forgets every object's binding; the rows stay.
    void unbindAll() { m_objects.clear(); }
    // The row obj stands for; -1 when it stands for none or its row is gone.
    int indexOf(const lv_obj_t *obj) const {
        const auto it = m_objects.find(obj);
        return it == m_objects.end() || at(it->second) == nullptr ? -1 : it->second;
    }
    const Row *rowOf(const lv_obj_t *obj) const { return at(indexOf(obj)); }
    // The object that stands for row index; null when none does.
    lv_obj_t *objectOf(int index) const {
        for (const auto &entry : m_objects) {
            if (entry.second == index) {
                return const_cast<lv_obj_t *>(entry.first);
            }
        }
        return nullptr;
    }
    // fn(object, index) for each object bound to a row, in no particular order.
    template <class Fn>
    void forEachBound(Fn fn) const {
        for (const auto &entry : m_objects) {
            if (at(entry.second) != nullptr) {
                fn(const_cast<lv_obj_t *>(entry.first), entry.second);
            }
        }
    }

private:
    std::vector<Row> m_rows;
    std::map<const lv_obj_t *, int> m_objects;
};
