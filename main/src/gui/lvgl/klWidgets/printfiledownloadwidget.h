// Screen 7: brings one print file onto local storage and shows the progress. A selected name that is a web
// address is downloaded (then, after a three-second count-down, the print screen opens with type 3); any
// other name is imported from the root of the USB stick (then the count-down returns to the list).
#pragma once

#include <QString>

#include <memory>

#include "basicwidget.h"
#include "ui_header.h"

class PrintFileDownloadWidget : public BasicWidget {
public:
    PrintFileDownloadWidget(short w, short h, lv_obj_t *parent = nullptr);
    ~PrintFileDownloadWidget() override;

    // The local file name of a download: the model's name reduced to a bare name, a dot and the address's
    // suffix when that is a print-file suffix; empty when no such name can be made.
    static QString downloadTargetName(const QString &modelName, const QString &address);

    // Longest wait for a transfer thread when the screen is left; a later end is cleaned up by itself.
    static constexpr int kLeaveWaitMs = 2000;

    // For the tests: the controls of the shown instance (all null when another screen is shown).
    struct View {
        lv_obj_t *arc, *failedImg, *nameLabel, *statusLabel, *button, *stopBox;
        bool countingDown;
    };
    static View view();

    // Everything one instance shows and remembers; reached by its handlers through user data.
    struct State;

private:
    void initHeader();
    void initBody();
    void initKLWModelDownload();
    void initFileListCopy();

    UiHeader *m_header = nullptr;
    std::unique_ptr<State> m_state;
};
