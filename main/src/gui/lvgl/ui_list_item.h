// The rows of the file lists and of the Wi-Fi list. Each fills a row object (normally a button the screen
// made in its list) with themed styles, icons and labels, and attaches the screen's click callback with the
// row as user data. A file row swaps its right icon while pressed: download icons when its left icon is a USB
// one
// ("usb" in any letter case), arrows otherwise. GUI thread only.
#pragma once

#include "lvgl.h"

// Children of a file row by index: 0 left holder (icon as its child 0), 1 name, 2 second text, 3 right holder
// (icon as its child 0).
void setFileListItem(lv_obj_t *row, void (*clickCb)(lv_event_t *), short w, short h, const char *name,
                     const char *leftIcon, const char *secondText, const char *rightIcon);
void setWifiListItem(lv_obj_t *row, void (*clickCb)(lv_event_t *), short w, short h, const char *name,
                     const char *leftIcon, const char *rightIcon);
