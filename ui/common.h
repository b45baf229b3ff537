#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QMessageBox>
#include <QRect>
#include <QString>
#include <QtGlobal>
#include <array>
#include <vector>

#include "core/edit.h"
#include "core/records.h"

class QWidget;

namespace nemiro::ui {

// The colour of the pane that shows the kind.
QColor KindColour(Kind kind);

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

// The program's icon, 32 x 32 in 16 colours.
QPixmap ProgramPixmap();
QIcon ProgramIcon();

// A failed file operation, in Japanese, naming the file and the reason.
QString FileErrorMessage(const FileError& error);

// A message box over `over`, as wide as its longest line so that a Japanese text keeps its
// lines; a question has No as its default. Gives the button pressed.
int ShowMessage(QWidget* over, const QString& title, QMessageBox::Icon icon, const QString& text,
                QMessageBox::StandardButtons buttons = QMessageBox::Ok);

// Lines in a confirmation: the first few ("5 行目：…"), and how many more, each cut to a
// width that a confirmation can show unwrapped.
QString LineList(const std::vector<ListedLine>& lines);

}  // namespace nemiro::ui
