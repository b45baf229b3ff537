#pragma once

// What the windows show of each record kind: its names, its colour, its record list's columns,
// its dialog and its lines in the file descriptions. One row a kind (ui/kinds/kinds.cpp); the
// windows derive the rest from it.

#include <QColor>
#include <array>
#include <optional>
#include <span>

#include "core/kinds.h"

namespace nemiro::ui {

// The colours of the main window's panes. Each kind has the colour of the pane that shows it,
// in its dialog's labels and its rows in the record list as well.
inline constexpr QRgb kAnniversaryColour = qRgb(128, 64, 0);
inline constexpr QRgb kPeriodColour = qRgb(0, 128, 0);
inline constexpr QRgb kSingleDayColour = qRgb(0, 128, 128);

// A row of a dialog: its label and the numbers of its boxes (1-based, in field order); a
// period row has an end box after "～", a text row's box is wide.
struct RowSpec {
    const char* caption;
    int box;
    int endBox = 0;
};

// In a dialog's focus order, beside the box numbers.
inline constexpr int kOk = -1;
inline constexpr int kCancel = -2;

struct DialogSpec {
    const char* prefix;  // of its object names: "Memo" gives MemoDialog, MemoText1...
    const char* caption;
    std::array<int, 4> window;  // left, top, client width, client height (twips)
    QRgb windowColour;          // its labels have the kind's colour
    std::span<const RowSpec> rows;
    std::span<const int> focusOrder;  // box numbers, kOk, kCancel
    int buttonWidth = 1455;
};

struct KindUi {
    Kind kind;
    const char* name;  // as the Edit menu and the record list's tabs give it
    // Where the calendar calls the kind otherwise ("記念日" for "記念日データ").
    const char* calendarName = nullptr;
    char accessKey;  // in the Edit menu and in the calendar's menu of a day
    int menuBlanks;  // after the name in the Edit menu, so that the access keys line up
    QRgb colour;     // the pane's that shows the kind
    std::array<const char*, 8> columns;  // the record list's, one per field in field order
    DialogSpec dialog;
    std::array<const char*, 2> description;                // its two lines in the file descriptions
    std::optional<QRgb> descriptionColour = std::nullopt;  // where they have another colour
};

const KindUi& UiOf(Kind kind);

}  // namespace nemiro::ui
