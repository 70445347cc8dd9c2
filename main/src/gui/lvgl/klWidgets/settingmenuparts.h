// What the two settings menus (screens 4 and 49) and the other-settings menu share: the tile rows, the press
// look of a tile, and the timed clean exposure that both settings menus host.
//
// The clean run itself is the controller's (KLController::startCleanRun): it ends the run at its deadline
// whatever screen is shown, so the UV light never stays on after its menu was replaced (a print taken over
// from the cloud or the LAN, the title bar's maintenance icon). A menu here only remembers that it started
// the run, draws the count-down and ends the run on its own timer one refresh after "0" while shown.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

#include "basicwidget.h"
#include "menurows.h"

struct PrintSetLayout;

namespace settingmenu {

// The tile of row index of the menu shown; null when that row is not shown (another page) or no menu is.
lv_obj_t *tileOfRow(int index);
// The tile's picture (first child of its picture holder) and label.
lv_obj_t *tileImage(lv_obj_t *tile);
lv_obj_t *tileLabel(lv_obj_t *tile);
// Whether text, wrapped at width in the font of styled, takes exactly two lines without breaking a word;
// twoLinesHeight (when given) gets the height of two lines.
bool captionWrapsInTwo(const lv_obj_t *styled, const QString &text, int width, int *twoLinesHeight = nullptr);
// Makes a button's caption show whole where it can: one line, or up to three lines broken between words, in
// its own letters or the next smaller ones; else the same in a button made taller where its parent has room;
// else in the smallest letters; else with a word too long for any of these broken with a hyphen. Only a
// caption that fits none of these keeps its scrolling line. True when it shows whole.
bool fitCaption(lv_obj_t *label, lv_obj_t *button);
// The text with each word wider than width in font broken into pieces that are not, each but the last ending
// in a hyphen and a new line ("Geräteinforma-" / "tionen"); a piece keeps at least three letters.
QByteArray hyphenated(const QString &text, const lv_font_t *font, int width);
// Makes a label's text show whole in its width: on its one line or wrapped at whole words within height, in
// its own letters or the theme's smaller ones, the largest that do; a word too long in every size is broken
// with a hyphen (the label's text then holds it). False (the label unchanged) when nothing does.
bool fitText(lv_obj_t *label, int height);
// PRESSED shows the row's "checkedImg", RELEASED its "uncheckedImg"; with colours also the tile background.
void pressLook(lv_event_t *e, bool colours);
// The factory-reset confirmation of the menus; its first button opens screen 37.
void openResetConfirmation(lv_event_cb_t cb);
void resetConfirmationAnswered(lv_event_t *e);
// The name of the device-control tile: the partner build's fixed name, or a customer's own name.
QString deviceControlName(const char *key);
// The wrapping grid of icon tiles of screens 10 and 12, one tile per row, below the header; each tile is bound
// to its row. The gaps and left padding go into the screen's layout style of the theme (gridStyle, a
// UiLayoutStyle), the top padding into the grid itself.
lv_obj_t *buildTileGrid(lv_obj_t *root, int headerHeight, RowTable<TileRow> &rows, const PrintSetLayout &l,
                        int gridStyle, lv_event_cb_t clicked, lv_event_cb_t pressRelease);

}  // namespace settingmenu

namespace cleanrun {

// True while the controller's run is on and was started by this menu.
struct RunningFlag {
    EnumWidget owner;
    operator bool() const;
};

struct State {
    EnumWidget owner;             // the menu that hosts the run
    RunningFlag running{owner};
    bool expired = false;         // the count-down passed its end
    int durationTenths = 0;       // "currentClearTime" x 10
    lv_obj_t *box = nullptr;      // the open confirmation box
};

// The run of screen 4 or screen 49.
State &of(EnumWidget owner);
// Milliseconds since the epoch on the run's clock; tests put their own in (an empty function restores the real one).
int64_t nowMs();
void setClockForTests(std::function<int64_t()> clock);
// Both runs back to program start (tests; no exposure is touched).
void resetForTests();

// Reads "currentClearTime" into the run's duration (missing: 0).
void readDuration(State &s);
// Confirmed: the controller's run started for now + duration; false (and a box that says why) when the panel
// stays dark or another owner holds the machine.
bool start(State &s);
// Ends the run and the exposure and reads the duration again for the next run.
void stop(State &s);
// Draws the clean tile (row 0 of its menu) for the run (count-down, or the idle look) and locks or frees the
// menu's other tiles.
void drawTile(State &s, lv_obj_t *tile);
// Only the count-down label; a passed end shows "0" and marks the run expired.
void refreshCountDown(State &s, lv_obj_t *tile);
// While a run is active, every tile of the menu but the clean one and the way back are locked and dimmed.
void setTilesEnabled(const RowTable<TileRow> &rows, bool running);
// The animated icon a clean tile carries (hidden until a run): size x size over the tile's picture, which must be
// its first child; the offset is not needed any more.
void addIcon(lv_obj_t *tile, short size, short offset);
// Closes the run's open confirmation box, if any.
void closeBox(State &s);

}  // namespace cleanrun

namespace settingmenu {

// Arms a one-shot timer that runs "reboot -f" (an argument list, through the command runner) after ms. The
// timer belongs to no screen: it outlives the one that armed it.
void rebootAfter(uint32_t ms, const char *who);

}  // namespace settingmenu
