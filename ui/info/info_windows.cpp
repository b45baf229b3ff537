#include "ui/info/info_windows.h"

#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "core/records.h"
#include "ui/common.h"
#include "ui/kinds/kinds.h"

namespace nemiro::ui {

namespace {

// An edit field that behaves like a label: no typing, selection, focus or menu. With both scroll
// bars off, text that overflows the field cannot be reached, so a longer text needs a larger
// rectangle from the caller.
QPlainTextEdit* MakeTextField(QWidget* parent, const QString& text) {
    auto* field = new QPlainTextEdit(text, parent);
    field->setReadOnly(true);
    field->setTextInteractionFlags(Qt::NoTextInteraction);
    field->setFocusPolicy(Qt::NoFocus);
    field->setContextMenuPolicy(Qt::NoContextMenu);
    field->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    field->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    field->viewport()->setCursor(Qt::ArrowCursor);
    // Two lines of the 12-point font only fit with a narrow margin.
    field->document()->setDocumentMargin(2);
    return field;
}

// The kinds' descriptions lie one under another, the window as tall as they need.
constexpr int kFirstDescriptionTop = 960;
constexpr int kDescriptionStep = 720;

void AddDescription(QWidget* window, const QString& name, const char* firstLine,
                    const char* secondLine, int top, int width, const QColor& text) {
    const QString caption = QString::fromUtf8(firstLine) + u'\n' + QString::fromUtf8(secondLine);
    auto* label = new QLabel(caption, window);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setFont(GothicFont());
    label->setGeometry(TwipsRect(240, top, width, 495));
    SetColours(label, text);
}

}  // namespace

// The children are made with the box as parent and are deleted with it, so the raw pointers here
// need no clean-up.
std::unique_ptr<QDialog> MakeAboutBox(QWidget* parent) {
    auto box = std::make_unique<QDialog>(parent);
    box->setObjectName(QStringLiteral("About"));
    box->setWindowTitle(QStringLiteral("Nemiro のバージョン情報"));
    box->setWindowIcon(ProgramIcon());
    box->setFont(GothicFont());

    QPlainTextEdit* text1 = MakeTextField(box.get(), QStringLiteral("  Nemiro      Ver 1.1"));
    text1->setObjectName(QStringLiteral("Text1"));
    text1->setGeometry(TwipsRect(360, 360, 1815, 615));

    QPlainTextEdit* text2 = MakeTextField(box.get(), QStringLiteral("今日の予定と\n記念日の案内"));
    text2->setObjectName(QStringLiteral("Text2"));
    text2->setGeometry(TwipsRect(360, 1440, 1815, 615));

    auto* ok = new QPushButton(QStringLiteral("OK"), box.get());
    ok->setObjectName(QStringLiteral("Command1"));
    ok->setGeometry(TwipsRect(2880, 1560, 1215, 375));
    ok->setDefault(true);
    // The text fields refuse the focus, which leaves this button to take the keyboard; as the
    // default button it also answers Enter.
    ok->setFocus();
    QObject::connect(ok, &QPushButton::clicked, box.get(), &QDialog::accept);

    auto* image = new QLabel(box.get());
    image->setObjectName(QStringLiteral("Image1"));
    image->setPixmap(ProgramPixmap());
    image->setGeometry(TwipsRect(3240, 480, 480, 480));

    PlaceWindow(box.get(), 240, 1215, 4440, 2400);
    // Freezes the size that the window has at this moment, so it has to follow PlaceWindow.
    box->setFixedSize(box->size());
    return box;
}

std::unique_ptr<QDialog> MakeFileDescriptions(QWidget* parent) {
    auto window = std::make_unique<QDialog>(parent);
    window->setObjectName(QStringLiteral("SETSUMEI"));
    window->setWindowTitle(QStringLiteral("使用するファイルの説明"));

    AddDescription(window.get(), QStringLiteral("TITLE"), "使用するファイルの説明",
                   "　（初めて起動したときは、見本ファイルを作成します）", 240, 6735, QColor());
    int top = kFirstDescriptionTop;
    for (Kind kind : kAllKinds) {
        const KindUi& ui = UiOf(kind);
        const std::string_view name = KindName(kind);
        AddDescription(window.get(), QString::fromUtf8(name.data(), qsizetype(name.size())),
                       ui.description[0], ui.description[1], top, 8415,
                       QColor(ui.descriptionColour.value_or(ui.colour)));
        top += kDescriptionStep;
    }

    auto* ok = new QPushButton(QStringLiteral("Ｏ Ｋ"), window.get());
    ok->setObjectName(QStringLiteral("OK1"));
    ok->setGeometry(TwipsRect(7560, 135, 975, 360));
    ok->setFocus();
    QObject::connect(ok, &QPushButton::clicked, window.get(), &QDialog::accept);

    PlaceWindow(window.get(), 1200, 1275, 8865, top);
    window->setFixedSize(window->size());
    return window;
}

void OpenAboutBox(QWidget* parent) {
    // The temporary unique_ptr lasts to the end of this statement, so the box is destroyed after
    // exec has returned.
    MakeAboutBox(parent)->exec();
}

void OpenFileDescriptions(QWidget* parent) {
    MakeFileDescriptions(parent)->exec();
}

}  // namespace nemiro::ui
