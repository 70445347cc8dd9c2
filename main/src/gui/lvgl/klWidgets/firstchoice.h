// The first-start choices shared by the welcome, language and region screens, and the language list the
// screens offer.
#pragma once

#include <QList>
#include <QString>
#include <QVariant>

#include "basicwidget.h"

// Language (index into languageTable()) and region (0 international, 1 China mainland) chosen in this run;
// -1 until chosen. A restart forgets them.
extern int curFirstLangIndex;
extern int curFirstRegionIndex;

constexpr int kRegionCount = 2;

// A stored index that names no entry counts as not chosen (-1).
int checkedLanguageIndex(int index);
int checkedRegionIndex(int index);

// {"name": display name, "Index": index in languageTable()} for each language the build offers: all of
// them, or the codes of the customer's list in a customised build.
QList<QVariant> offeredLanguages();
// The two regions {"name", "Index"} with the texts of the given translation keys.
QList<QVariant> regionList(const char *internationalKey, const char *mainlandKey);
// The language change in its order: "currentLangIndex" and "currentLang" stored, the theme rebuilt for a
// screen of w x h (it takes its font file from the stored language), the translations switched. Returns the
// display name.
QString switchLanguage(int index, short w, short h);
// True when the UI settings file opens for reading and writing ("config file open fail" is logged if not).
bool uiConfigAccessible();
// Press look of a list button: green while pressed, the button colour again on release.
void pressedBackground(lv_event_t *e);
// A return button's click handler: queues the way back.
void returnOnClick(lv_event_t *e);
