#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QRect>
#include <QString>

#include "core/records.h"

class QWidget;

namespace nemiro::ui {

// Twips (1/1440 inch) to pixels at the screen's logical dpi: 15 twips a pixel at 96 dpi.
int Px(int twips);
QRect TwipsRect(int left, int top, int width, int height);

// Gives the window a client area of width x height (below the menu bar of a main window) and
// puts its frame's top-left corner at left, top (all in twips). The controls need the whole
// size as client area.
void PlaceWindow(QWidget* window, int left, int top, int width, int height);

// "ＭＳ ゴシック" 12 pt, or a fixed-pitch Japanese stand-in where it is missing.
QFont GothicFont();

// Text and background colours, each only when it is valid.
void SetColours(QWidget* widget, const QColor& text, const QColor& background = QColor());

// The colour of a kind's pane label: anniversaries brown, periods green, single days teal.
QColor KindColour(Kind kind);

// The program's icon, 32 x 32 in 16 colours.
QPixmap ProgramPixmap();
QIcon ProgramIcon();

// A failed file operation, in Japanese, naming the file and the reason.
QString FileErrorMessage(const FileError& error);

}  // namespace nemiro::ui
