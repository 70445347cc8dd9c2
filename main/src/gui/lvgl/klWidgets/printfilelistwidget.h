// Screen 3: the plain file list. Rows for the print files of local storage and of a USB stick under an
// entry to the cloud model library; a local file opens the print screen, a USB file the import screen.
// The screen owns a file scanner while shown and is rebuilt when the scanned list changes.
#pragma once

#include <QList>
#include <QVariant>

#include <map>
#include <string>

#include "basicwidget.h"
#include "ui_header.h"

// One row of the file lists: the file's bare name and its kind ("local"/"usb" on screen 3, the type image
// on screen 46).
struct BtnData {
    std::string fileName;
    std::string fileType;
};

class PrintFileListWidget : public BasicWidget {
    Q_OBJECT
public:
    PrintFileListWidget(short w, short h, lv_obj_t *parent = nullptr);
    ~PrintFileListWidget() override;

    void initBody();
    void initHeader();
    void addOrvantixCloudItem();
    void updateFileList(const QList<QVariant> &list);
    lv_obj_t *addFileItem(const std::string &name, const std::string &date, const std::string &type);

    static void fs_select_event_cb(lv_event_t *e);
    static void fs_return_event_cb(lv_event_t *e);
    static void orvantixBtn_event_pre_res_print_cb(lv_event_t *e);
    static void orvantixBtn_event_callback_print_cb(lv_event_t *e);
    static void select_wifiConnect_msgbox_event_cb(lv_event_t *e);

    struct View {
        QList<lv_obj_t *> rows;
        lv_obj_t *cloudRow, *placeholder, *wifiBox;
    };
    static View view();

public slots:
    void slot_reflashFileMapList();

private:
    UiHeader *m_header = nullptr;
    lv_obj_t *m_body = nullptr;
    lv_obj_t *m_list = nullptr;
    lv_obj_t *m_placeholder = nullptr;
    lv_obj_t *m_cloudRow = nullptr;
    lv_obj_t *m_wifiBox = nullptr;
    std::map<lv_obj_t *, BtnData> m_rows;
    short m_margin = 0;
};
