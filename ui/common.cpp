#include "ui/common.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QStringList>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "core/cp932.h"
#include "ui/icon/nemiro.xpm"
#include "ui/kinds/kinds.h"

namespace nemiro::ui {

QColor KindColour(Kind kind) {
    return QColor(UiOf(kind).colour);
}

int Px(int twips) {
    const QScreen* screen = QApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInch() : 96.0;
    return static_cast<int>(std::lround(twips * dpi / 1440.0));
}

QRect TwipsRect(int left, int top, int width, int height) {
    return QRect(Px(left), Px(top), Px(width), Px(height));
}

void PlaceWindow(QWidget* window, int left, int top, int width, int height) {
    int menuHeight = 0;
    if (auto* main = qobject_cast<QMainWindow*>(window); main && main->menuWidget()) {
        menuHeight = main->menuWidget()->sizeHint().height();
    }
    window->resize(Px(width), Px(height) + menuHeight);
    window->move(Px(left), Px(top));  // a top-level move places the frame
}

QFont GothicFont() {
    // Only the installed ones: Qt asks fontconfig for substitutes of a missing family anew for
    // every size and script it meets, which costs the start a few milliseconds.
    static const QStringList families = [] {
        const QStringList wanted = {QStringLiteral("ＭＳ ゴシック"), QStringLiteral("MS Gothic"),
                                    QStringLiteral("IPAGothic")};
        const QStringList installed = QFontDatabase::families();
        QStringList found;
        for (const QString& family : wanted) {
            if (installed.contains(family, Qt::CaseInsensitive)) {
                found << family;
            }
        }
        return found.isEmpty() ? wanted : found;
    }();
    QFont font;
    font.setFamilies(families);
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPointSize(12);
    return font;
}

void SetColours(QWidget* widget, const QColor& text, const QColor& background) {
    QPalette palette = widget->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        if (text.isValid()) {
            palette.setColor(group, QPalette::WindowText, text);
            palette.setColor(group, QPalette::Text, text);
            palette.setColor(group, QPalette::ButtonText, text);
        }
        if (background.isValid()) {
            palette.setColor(group, QPalette::Window, background);
            palette.setColor(group, QPalette::Base, background);
            palette.setColor(group, QPalette::Button, background);
        }
    }
    widget->setPalette(palette);
    if (background.isValid()) {
        widget->setAutoFillBackground(true);
    }
}

QPixmap ProgramPixmap() {
    return QPixmap(nemiro_xpm);
}

QIcon ProgramIcon() {
    // One icon for all windows: each image an icon hands out (the window system takes one for
    // every window) stays in the pixmap cache under the identity of the icon's own image, so a
    // new icon for each window would add a copy at every Redisplay.
    static const QIcon icon(ProgramPixmap());
    return icon;
}

QString FileErrorMessage(const FileError& error) {
    return QString::fromStdString(nemiro::DescribeFileError(error));
}

int ShowMessage(QWidget* over, const QString& title, QMessageBox::Icon icon, const QString& text,
                QMessageBox::StandardButtons buttons) {
    QMessageBox box(icon, title, text, buttons, over);
    if (buttons & QMessageBox::No) {
        box.setDefaultButton(QMessageBox::No);
    }
    // A message box wraps a text wider than about 500 pixels, Japanese anywhere, even inside a
    // word (「削除します」 and 「か？」): as wide as its longest line, it keeps its lines.
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        int width = 0;
        for (const QString& line : text.split(QLatin1Char('\n'))) {
            width = std::max(width, label->fontMetrics().horizontalAdvance(line));
        }
        label->setMinimumWidth(width + 2);
    }
    return box.exec();
}

QString LineList(const std::vector<ListedLine>& lines) {
    constexpr size_t kShown = 5;
    constexpr qsizetype kWidth = 32;
    QStringList texts;
    for (size_t i = 0; i < lines.size() && i < kShown; ++i) {
        QString text = QString::fromStdString(DecodeCp932(lines[i].bytes));
        if (text.size() > kWidth) {
            text = text.left(kWidth - 1) + QStringLiteral("…");
        }
        texts << QStringLiteral("%1 行目：%2").arg(lines[i].number).arg(text);
    }
    if (lines.size() > kShown) {
        texts << QStringLiteral("ほか %1 行").arg(lines.size() - kShown);
    }
    return texts.join(QLatin1Char('\n'));
}

}  // namespace nemiro::ui
