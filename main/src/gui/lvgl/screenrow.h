// A screen's one registration: its number, a short name and how the switcher builds it, written once beside
// the screen's class, at file scope of its .cpp:
//
//   SCREEN_ROW(ZMovementWidget, EN_WIDGET_Z_MOVEMENT, "z_move")            // built with the framework's size
//   SCREEN_ROW_BUILT(WifiListWidget, EN_WIDGET_WIFI_LIST, "wifi_list", build)  // any other constructor
//
// The build collects these lines from the GUI's sources into one list (screenrows.cpp in the build folder,
// made by main/cmake/screenrows.cmake), which calls each row's function by name. The list is explicit code,
// not objects that register themselves as the program starts: a static library drops an object file that
// nothing refers to, and such a screen would be missing only where its file was not linked for another
// reason. A row the list names and no source defines does not link. The switcher's table and the layout
// check read screenRows().
#pragma once

#include <vector>

#include "basicwidget.h"
#include "widgetsctr.h"

struct ScreenRow {
    EnumWidget id;
    const char *name;                        // a few words: the layout check names the screen's pictures so
    BasicWidget *(*build)(WidgetsCtr &ctr);  // a new instance; the framework shows it and deletes it
};

// Every screen's row, in the order of their numbers.
const std::vector<ScreenRow> &screenRows();
// The row of a number; null when no screen has it.
const ScreenRow *screenRow(EnumWidget id);

namespace screenrow {

template <class Screen>
BasicWidget *sized(WidgetsCtr &ctr) {
    return new Screen(ctr.width(), ctr.height());
}

}  // namespace screenrow

// The first argument names the row's function: the screen's class, once per program.
#define SCREEN_ROW_BUILT(Class, number, name, ...) \
    ScreenRow screenRow_##Class();                 \
    ScreenRow screenRow_##Class() {                \
        return {number, name, __VA_ARGS__};        \
    }
#define SCREEN_ROW(Class, number, name) SCREEN_ROW_BUILT(Class, number, name, &screenrow::sized<Class>)
