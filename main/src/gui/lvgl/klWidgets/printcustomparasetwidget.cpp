#include "klWidgets/printcustomparasetwidget.h"

#include <QDebug>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "klWidgets/settingmenuparts.h"
#include "guiglobals.h"
#include "klcontroller.h"
#include "klWidgets/printoptionwidget.h"
#include "config/printparadata.h"
#include "customcontrols.h"
#include "klWidgets/printparaitems.h"
#include "klWidgets/printscreenparts.h"
#include "screenrow.h"
#include "screenrecord.h"
#include "ui_page_item.h"
#include "ui_theme.h"
#include "widgetsctr.h"
#include "logging.h"

struct PrintCustomParaSetWidget::State {
    PrintParaData paraCopy;
    // The records as this screen loaded them; the page builder and a row tap read the copy in g_itemList.
    QList<QVariantMap> items;
    int screenW = 0;
    int screenH = 0;
    lv_obj_t *listArea = nullptr;
    // Set at construction: while a print runs or is paused the job keeps its initial exposure and
    // bottom-layer count, so those rows are shown locked.
    bool printingFlag = false;
};

namespace {

using State = PrintCustomParaSetWidget::State;

// Kept across visits, so the editor comes back to the page it was opened from.
struct Kept {
    int page = 1;
};

int &curPage() { return screenKept<Kept>().page; }

int pageCountOf(int records) {
    return (records + PrintCustomParaSetWidget::kRowsPerPage - 1) / PrintCustomParaSetWidget::kRowsPerPage;
}

bool lockedWhilePrinting(int optionIndex) {
    return optionIndex == printpara::kInitExposure || optionIndex == printpara::kBottomExposureNum;
}

QString valueText(const QVariantMap &record) {
    return printpara::numberText(record.value("value").toDouble(), record.value("FloatFlag").toBool());
}

int oneLineWidth(lv_obj_t *label) {
    const char *text = lv_label_get_text(label);
    return lv_txt_get_width(text, static_cast<uint32_t>(strlen(text)), lv_obj_get_style_text_font(label, LV_PART_MAIN),
                            lv_obj_get_style_text_letter_space(label, LV_PART_MAIN), LV_TEXT_FLAG_NONE);
}

// Whether the label's text, wrapped at its width, takes at most lines lines that fit in height without a word
// broken inside: lines break after blanks and hyphens and between East Asian letters, as the label breaks them.
bool wrapsWithin(lv_obj_t *label, int height, int lines) {
    const lv_font_t *font = lv_obj_get_style_text_font(label, LV_PART_MAIN);
    const lv_coord_t letterSpace = lv_obj_get_style_text_letter_space(label, LV_PART_MAIN);
    const lv_coord_t lineSpace = lv_obj_get_style_text_line_space(label, LV_PART_MAIN);
    const int width = lv_obj_get_content_width(label);
    const auto eastAsian = [](uint ch) {
        return (ch >= 0x2E80 && ch <= 0x9FFF) || (ch >= 0xAC00 && ch <= 0xD7AF) || (ch >= 0xF900 && ch <= 0xFAFF) ||
               (ch >= 0xFF00 && ch <= 0xFFEF);
    };
    const QString text = QString::fromUtf8(lv_label_get_text(label));
    const QVector<uint> letters = text.toUcs4();
    QString piece;
    for (int i = 0; i <= letters.size(); ++i) {
        const uint ch = i < letters.size() ? letters.at(i) : 0;
        const bool breaksAfter = ch > 0 && ch < 0x80 && std::strchr(" ,.;:-_)]}\n", static_cast<int>(ch)) != nullptr;
        const bool ends = i == letters.size() || eastAsian(ch) || breaksAfter;
        if (i < letters.size() && ch != ' ' && ch != '\n') {
            piece += QString::fromUcs4(&ch, 1);
        }
        if (ends || (i + 1 < letters.size() && eastAsian(letters.at(i + 1)))) {
            const QByteArray utf8 = piece.toUtf8();
            if (lv_txt_get_width(utf8.constData(), static_cast<uint32_t>(utf8.size()), font, letterSpace,
                                 LV_TEXT_FLAG_NONE) > width) {
                return false;
            }
            piece.clear();
        }
    }
    lv_point_t size;
    lv_txt_get_size(&size, lv_label_get_text(label), font, letterSpace, lineSpace, static_cast<lv_coord_t>(width),
                    LV_TEXT_FLAG_NONE);
    return size.y <= std::min(height, lines * lv_font_get_line_height(font) + (lines - 1) * lineSpace);
}

// The title shows whole in its width where it can: one line, two lines, or the same in the next smaller
// letters; else on three lines of the smaller letters in a row made taller for them (where rowRoom, the
// height the row may take, allows). Only a title that fits none of these keeps its scrolling line.
void fitTitle(lv_obj_t *title, int height, int rowRoom) {
    lv_obj_update_layout(title);
    const lv_font_t *own = lv_obj_get_style_text_font(title, LV_PART_MAIN);
    const lv_font_t *smaller = ui_freetype_font[1].font;
    for (const lv_font_t *font : {own, smaller}) {
        if (font == nullptr) {
            continue;
        }
        lv_obj_set_style_text_font(title, font, 0);
        if (oneLineWidth(title) <= lv_obj_get_content_width(title) || wrapsWithin(title, height, 2)) {
            lv_label_set_long_mode(title, LV_LABEL_LONG_WRAP);
            return;
        }
    }
    lv_obj_t *row = lv_obj_get_parent(title);
    const int extra = lv_obj_get_height(row) - height;  // the row's frame
    const QByteArray whole = lv_label_get_text(title);
    // Whole words first; then a word too long for the line broken with a hyphen.
    for (bool hyphens : {false, true}) {
        if (smaller == nullptr) {
            break;
        }
        if (hyphens) {
            lv_label_set_text(title,
                              settingmenu::hyphenated(QString::fromUtf8(whole), smaller, lv_obj_get_content_width(title))
                                  .constData());
        }
        if (wrapsWithin(title, rowRoom - extra, 3)) {
            lv_label_set_long_mode(title, LV_LABEL_LONG_WRAP);
            lv_obj_update_layout(title);
            lv_obj_set_height(row, static_cast<lv_coord_t>(std::max<int>(lv_obj_get_height(row),
                                                                          lv_obj_get_height(title) + extra + 4)));
            return;
        }
    }
    lv_label_set_text(title, whole.constData());
    lv_obj_set_style_text_font(title, own, 0);
}

void addPrintParaItem(const State &st, const QVariantMap &record, int position) {
    const int screenW = st.screenW;
    const int c = (st.screenH / 48) * 2;
    const int rowW = screenW - screenW / 8 - 20;
    lv_obj_t *row = lv_obj_create(st.listArea);
    lv_obj_add_style(row, &ui_theme_style[UiStyle::Button], 0);
    lv_obj_set_size(row, static_cast<lv_coord_t>(rowW), 44);
    lv_obj_set_style_bg_color(row, g_themeColorConfig.bodyBgColor, 0);
    lv_obj_clear_flag(row, LV_OBJ_FLAG_SCROLLABLE);
    // The title and the value keep their own insets from the row's edges: the row's padding would only take
    // room from the title on a narrow panel.
    lv_obj_set_style_pad_hor(row, 0, 0);

    lv_obj_t *title = lv_label_create(row);
    lv_obj_add_style(title, &ui_theme_style[UiStyle::Label], 0);
    lv_label_set_long_mode(title, LV_LABEL_LONG_SCROLL_CIRCULAR);
    lv_obj_set_style_text_align(title, LV_TEXT_ALIGN_LEFT, 0);
    lv_obj_set_width(title, static_cast<lv_coord_t>((screenW - 3 * c) / 2));
    lv_label_set_text(title, record.value("name").toString().toUtf8().constData());
    lv_obj_align(title, LV_ALIGN_LEFT_MID, 16, 0);

    lv_obj_t *right = lv_obj_create(row);
    lv_obj_remove_style_all(right);
    lv_obj_set_size(right, static_cast<lv_coord_t>((screenW - 3 * c) / 2 - 8), 44);
    lv_obj_align(right, LV_ALIGN_RIGHT_MID, -8, 0);
    lv_obj_clear_flag(right, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_add_flag(right, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_t *unit = lv_label_create(right);
    lv_obj_add_style(unit, &ui_theme_style[UiStyle::Label], 0);
    lv_label_set_text(unit, QString("%1").arg(record.value("unit").toString()).toUtf8().constData());
    lv_obj_align(unit, LV_ALIGN_RIGHT_MID, 0, 0);
    lv_obj_t *value = lv_label_create(right);
    lv_obj_add_style(value, &ui_theme_style[UiStyle::Label], 0);
    lv_obj_set_style_text_color(value, g_themeColorConfig.accentColor, 0);
    lv_label_set_text(value, valueText(record).toUtf8().constData());
    lv_obj_align_to(value, unit, LV_ALIGN_OUT_LEFT_MID, -8, 0);
    // The title and the value's block share the row side by side: the block keeps its width while the title
    // fits beside it on one line, and narrows to its value and unit when the title needs the room.
    lv_obj_update_layout(row);
    const int gap = 8;
    const int span = right->coords.x2 - title->coords.x1 + 1;
    const int valueNeeds = right->coords.x2 - value->coords.x1 + 1;
    const int blockW = std::max(valueNeeds, std::min((screenW - 3 * c) / 2 - 8, span - gap - oneLineWidth(title)));
    lv_obj_set_width(right, static_cast<lv_coord_t>(blockW));
    lv_obj_align(right, LV_ALIGN_RIGHT_MID, -8, 0);
    lv_obj_update_layout(row);
    lv_obj_align_to(value, unit, LV_ALIGN_OUT_LEFT_MID, -8, 0);
    lv_obj_set_width(title, static_cast<lv_coord_t>(std::max(1, span - blockW - gap)));
    // A row may grow into what the list area leaves free below the rows before it and the usual height of
    // those still to come on the page.
    int taken = 0;
    const int rowsSoFar = static_cast<int>(lv_obj_get_child_cnt(st.listArea));
    for (int i = 0; i + 1 < rowsSoFar; ++i) {
        taken += lv_obj_get_height(lv_obj_get_child(st.listArea, i)) + 4;
    }
    const int rowRoom = lv_obj_get_style_height(st.listArea, LV_PART_MAIN) - taken -
                        (PrintCustomParaSetWidget::kRowsPerPage - rowsSoFar) * (44 + 4);
    fitTitle(title, lv_obj_get_height(row) - 2 * lv_obj_get_style_border_width(row, LV_PART_MAIN), rowRoom);
    lv_obj_align(title, LV_ALIGN_LEFT_MID, 16, 0);

    const int option = record.value("optionIndex").toInt();
    if (st.printingFlag && lockedWhilePrinting(option)) {
        lv_obj_clear_flag(row, LV_OBJ_FLAG_CLICKABLE);
        lv_obj_clear_flag(right, LV_OBJ_FLAG_CLICKABLE);
        lv_obj_set_style_opa(row, 76, 0);
    } else {
        for (lv_obj_t *target : {row, right}) {
            lv_obj_add_event_cb(target, PrintCustomParaSetWidget::selectItemClickedEventCb, LV_EVENT_CLICKED, row);
            lv_obj_add_event_cb(target, PrintCustomParaSetWidget::selectItem_Pre_rel_print_cb, LV_EVENT_PRESSED, row);
            lv_obj_add_event_cb(target, PrintCustomParaSetWidget::selectItem_Pre_rel_print_cb, LV_EVENT_RELEASED,
                                row);
        }
    }
    g_itemIndex_map[row] = position;
}

void turnPage(lv_event_t *e, bool forward) {
    lv_obj_t *btn = lv_event_get_target(e);
    if (btn == nullptr) {
        qCDebug(lcGui) << (forward ? "static void PrintCustomParaSetWidget::selectClickedBtndownEventCb(lv_event_t*)"
                             : "static void PrintCustomParaSetWidget::selectClickedBtnupEventCb(lv_event_t*)")
                 << (forward ? "btn_down == NULL " : "btn_up == NULL ");
        return;
    }
    if (g_itemList.isEmpty()) {
        return;
    }
    if (forward) {
        qCDebug(lcGui) << "static void PrintCustomParaSetWidget::selectClickedBtndownEventCb(lv_event_t*)" << "btn_down";
    }
    lv_obj_t *other = static_cast<lv_obj_t *>(lv_event_get_user_data(e));
    State &st = *screenstate::of<State>(btn);
    if (st.listArea != nullptr) {
        lv_obj_add_flag(st.listArea, LV_OBJ_FLAG_SCROLLABLE);
    }
    pagesItmeBtnSetStyle(forward ? other : btn, forward ? btn : other, forward);
    curPage() = getcurPageIndex();
    PrintCustomParaSetWidget::updateList(st, g_itemList, curPage());
}

}  // namespace

SCREEN_ROW(PrintCustomParaSetWidget, EN_WIDGET_PRINT_CUSTOM_PARA_SET, "para_list")

PrintCustomParaSetWidget::PrintCustomParaSetWidget(short w, short h, lv_obj_t *parent) : BasicWidget(parent, true) {
    m_state = screenstate::attach<State>(m_root);
    set_ui_size(w, h, false);
    m_state->screenW = m_width;
    m_state->screenH = m_height;
    m_header = new UiHeader();
    bool printingFlag = false;
    const int status = KLController::getPrintFileState();
    printingFlag = isPrintingOrPaused(printStateOf(status));
    m_state->printingFlag = printingFlag;
    initPrintPara();
    // The print mode may have changed since the page was kept: stay within the pages there are.
    const int pages = pageCountOf(g_itemList.size());
    curPage() = std::max(1, std::min(curPage(), pages));
    initBody();
    initHeader();
    if (!g_itemList.isEmpty()) {
        initPage(pages);
    }
}

PrintCustomParaSetWidget::~PrintCustomParaSetWidget() {
    g_itemIndex_map.clear();
    delete m_header;
}

int PrintCustomParaSetWidget::currentPage() { return curPage(); }

lv_obj_t *PrintCustomParaSetWidget::listArea() {
    auto *shown = dynamic_cast<PrintCustomParaSetWidget *>(g_currentWidget);
    return shown != nullptr ? shown->m_state->listArea : nullptr;
}

lv_obj_t *PrintCustomParaSetWidget::rowOf(int optionIndex) {
    for (const auto &entry : g_itemIndex_map) {
        if (entry.second >= 0 && entry.second < g_itemList.size() &&
            g_itemList.at(entry.second).toMap().value("optionIndex").toInt() == optionIndex) {
            return entry.first;
        }
    }
    return nullptr;
}

void PrintCustomParaSetWidget::initPrintPara() {
    g_itemIndex_map.clear();
    g_itemList.clear();
    m_state->items = printpara::loadItems(
        m_state->paraCopy, printpara::Form::List,
        "void PrintCustomParaSetWidget::setPrintParaValue(QString, QString, QVariant, QVariant, QVariant, bool)");
    for (const QVariantMap &item : m_state->items) {
        g_itemList.append(item);
    }
}

void PrintCustomParaSetWidget::initHeader() {
    m_header->init(m_root, return_event_cb, printscreen::trKey("paraSetLocalPrntPara"), "");
}

void PrintCustomParaSetWidget::initBody() {
    if (m_body != nullptr) {
        return;
    }
    const int headH = ui_get_header_height(m_height, g_isHorizontal);
    m_body = printscreen::body(m_root, m_width, m_height, headH);
    lv_obj_update_layout(m_body);
    const int pageColW = static_cast<int>(m_width / 7.6);
    lv_obj_t *listArea = lv_obj_create(m_body);
    m_state->listArea = listArea;
    lv_obj_remove_style_all(listArea);
    // Four rows of 44 where the body is low; a taller body leaves room for a row whose title needs a third line.
    lv_obj_set_size(listArea, static_cast<lv_coord_t>(std::min(260, m_width - pageColW - 14)),
                    static_cast<lv_coord_t>(std::max(188, lv_obj_get_height(m_body) - 10)));
    lv_obj_align(listArea, LV_ALIGN_TOP_LEFT, 6, 5);
    lv_obj_set_flex_flow(listArea, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_style_pad_row(listArea, 4, 0);
    lv_obj_clear_flag(listArea, LV_OBJ_FLAG_SCROLLABLE);
    updateList(*m_state, g_itemList, curPage());
}

void PrintCustomParaSetWidget::initPage(int pageCount) {
    const int headH = ui_get_header_height(m_height, g_isHorizontal);
    kl_creatPageItem(m_body, static_cast<int>(m_width / 7.6), m_height - headH - 10, -8, 0, 1, pageCount,
                     selectClickedBtnupEventCb, selectClickedBtndownEventCb);
    setCurPageIndexAndTotalPage(curPage(), pageCount);
}

void PrintCustomParaSetWidget::updateList(State &st, const QList<QVariant> &records, int page) {
    clearListDisplay(st);
    if (st.listArea == nullptr) {
        return;
    }
    const int end = std::min(page * kRowsPerPage, static_cast<int>(records.size()));
    for (int i = (page - 1) * kRowsPerPage; i < end; ++i) {
        addPrintParaItem(st, records.at(i).toMap(), i);
    }
}

void PrintCustomParaSetWidget::clearListDisplay(State &st) {
    g_itemIndex_map.clear();
    if (st.listArea != nullptr) {
        lv_obj_clean(st.listArea);
    }
}

void PrintCustomParaSetWidget::return_event_cb(lv_event_t *) {
    requestReturn();
}

void PrintCustomParaSetWidget::selectClickedBtnupEventCb(lv_event_t *e) { turnPage(e, false); }

void PrintCustomParaSetWidget::selectClickedBtndownEventCb(lv_event_t *e) { turnPage(e, true); }

void PrintCustomParaSetWidget::selectItemClickedEventCb(lv_event_t *e) {
    lv_obj_t *row = static_cast<lv_obj_t *>(lv_event_get_user_data(e));
    // A row no longer in the map (the list was rebuilt meanwhile) opens nothing.
    const auto found = g_itemIndex_map.find(row);
    if (found == g_itemIndex_map.end() || found->second < 0 || found->second >= g_itemList.size()) {
        return;
    }
    const QVariantMap record = g_itemList.at(found->second).toMap();
    const bool isFloat = record.value("FloatFlag").toBool();
    // The cushion values go as the machine file holds them (a stored 1.5 is not handed over as 2).
    const bool cushion = record.value("optionIndex").toInt() >= printpara::kCushionThickness;
    const auto number = [isFloat, cushion](const QVariant &v) {
        return isFloat   ? QVariant(v.toFloat())
               : cushion ? QVariant(v.toDouble())
                         : QVariant(static_cast<int>(std::lround(v.toDouble())));
    };
    PrintOptionWidget::setOptionInfo(record.value("name").toString(), record.value("unit").toString(),
                                     number(record.value("value")), number(record.value("minValue")),
                                     number(record.value("maxValue")), record.value("optionIndex").toInt(), isFloat);
    requestShowScreen(EN_WIDGET_PRINT_OPTION);
}

void PrintCustomParaSetWidget::selectItem_Pre_rel_print_cb(lv_event_t *e) {
    printscreen::pressedLook(static_cast<lv_obj_t *>(lv_event_get_user_data(e)),
                             lv_event_get_code(e) == LV_EVENT_PRESSED);
}
