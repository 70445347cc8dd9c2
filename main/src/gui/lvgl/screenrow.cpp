/*
 * Sorts the build's collected rows by id on the first call and keeps that one list for the
 * process, so pointers handed out by the linear lookup stay valid between calls.
 */
#include "screenrow.h"

#include <algorithm>

std::vector<ScreenRow> collectedScreenRows();  // the build's list of every screen's row

const std::vector<ScreenRow> &screenRows() {
    static const std::vector<ScreenRow> rows = [] {
        std::vector<ScreenRow> r = collectedScreenRows();
        std::stable_sort(r.begin(), r.end(),
                         [](const ScreenRow &a, const ScreenRow &b) { return a.id < b.id; });
        return r;
    }();
    return rows;
}

const ScreenRow *screenRow(EnumWidget id) {
    for (const ScreenRow &row : screenRows()) {
        if (row.id == id) {
            return &row;
        }
    }
    return nullptr;
}
