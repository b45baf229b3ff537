#include "ui/main_window/main_window.h"

#include <QAction>
#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <algorithm>
#include <utility>

#include "core/panes.h"
#include "ui/calendar/calendar_window.h"
#include "ui/common.h"
#include "ui/editors/record_dialog.h"
#include "ui/info/info_windows.h"
#include "ui/kinds/kinds.h"
#include "ui/list/record_list.h"

namespace nemiro::ui {

namespace {

enum class ControlKind { Label, Pane, Button };

struct ControlRow {
    const char* name;
    ControlKind kind;
    const char* caption;  // a pane's accessible name: the caption of its label
    // In twips (1440 to the inch), relative to the client widget. The panes end at 240 + 8775 =
    // 9015, level with Command1's right edge at 7920 + 1095, inside the client's 9270.
    int left, top, width, height;
    QColor text, background;
    // Read for buttons alone; the numbers on labels and panes do not reach the tab chain.
    int focusOrder;
    // Selects the Panes string to show. A Pane row must set it, since BuildControls dereferences
    // it unchecked; other rows leave it null.
    std::string Panes::*paneText;
};

// kControls copies these colours, and objects in one file are initialised in order of definition,
// so they must stay above the table.
const QColor kAnniversary(kAnniversaryColour);
const QColor kPeriod(kPeriodColour);
const QColor kSingleDay(kSingleDayColour);
const QColor kWhite(255, 255, 255);

// BuildControls looks up Command1 and Command2 by these names and uses the results unchecked, so
// both rows must stay and remain buttons.
const ControlRow kControls[] = {
    {"Label1", ControlKind::Label, "記 念 日", 240, 240, 1335, 255, kWhite, kAnniversary, 4,
     nullptr},
    {"Memorial", ControlKind::Pane, "記 念 日", 240, 480, 8775, 855, kAnniversary, kWhite, 0,
     &Panes::memorial},
    {"Label2", ControlKind::Label, "継 続 中", 240, 1440, 1335, 255, kWhite, kPeriod, 5, nullptr},
    {"Continue", ControlKind::Pane, "継 続 中", 240, 1680, 8775, 855, kPeriod, QColor(), 1,
     &Panes::ongoing},
    {"Label3", ControlKind::Label, "近　々", 240, 2640, 1335, 255, kWhite, kSingleDay, 6, nullptr},
    {"Schedule", ControlKind::Pane, "近　々", 240, 2880, 8775, 2535, kSingleDay, QColor(), 2,
     &Panes::schedule},
    {"Command2", ControlKind::Button, "再表示", 6600, 60, 1095, 375, QColor(), QColor(), 7,
     nullptr},
    {"Command1", ControlKind::Button, "終 了", 7920, 60, 1095, 375, QColor(), QColor(192, 192, 192),
     3, nullptr},
};

// The Edit menu's entry of a kind: named after its file (Menu_Edit_Memorial for MEMORIAL.DAT),
// its caption's blanks lining the access keys up in one column in the fixed-pitch font.
QString EditEntryName(Kind kind) {
    const std::string_view stem = KindName(kind);
    const QString name = QString::fromUtf8(stem.data(), qsizetype(stem.size()));
    return QStringLiteral("Menu_Edit_") + name.left(1) + name.mid(1).toLower();
}

QString EditEntryCaption(Kind kind) {
    const KindUi& ui = UiOf(kind);
    return QString::fromUtf8(ui.name) + QString(ui.menuBlanks, u' ') +
           QStringLiteral("(&%1)").arg(ui.accessKey);
}

// The core joins lines with CR LF; the text box wants LF only.
QString PaneText(const std::string& utf8) {
    QString text = QString::fromStdString(utf8);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // A CR without an LF is dropped and makes no line break: "a\r\nb\rc" ends as "a\nbc".
    text.remove(QLatin1Char('\r'));
    return text;
}

QTextEdit* MakePane(QWidget* parent) {
    auto* pane = new QTextEdit(parent);
    pane->setReadOnly(true);
    pane->setAcceptRichText(false);
    // Must follow setReadOnly, which itself sets the interaction flags and would bring back
    // selection by mouse.
    pane->setTextInteractionFlags(Qt::NoTextInteraction);
    pane->setFocusPolicy(Qt::NoFocus);
    pane->setContextMenuPolicy(Qt::NoContextMenu);
    // Breaks inside a word too when it is wider than the pane, because there is no horizontal
    // scroll bar to reach the rest.
    pane->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    pane->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pane->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    pane->verticalScrollBar()->setFocusPolicy(Qt::NoFocus);
    pane->viewport()->setCursor(Qt::ArrowCursor);
    pane->document()->setDocumentMargin(2);
    return pane;
}

// Lines one em apart, as in the original font: the stand-in's taller line spacing would hide
// the last of the three and ten lines the panes are made for.
void SetPaneText(QTextEdit* pane, const QString& text) {
    // Replaces all the blocks, so the line height has to be applied after it, and again for each
    // new text.
    pane->setPlainText(text);
    QTextBlockFormat format;
    // QFontInfo gives the pixel size of the font really in use; QFont's own pixelSize is -1 when
    // the size was set in points.
    format.setLineHeight(QFontInfo(pane->font()).pixelSize(), QTextBlockFormat::FixedHeight);
    QTextCursor cursor(pane->document());
    cursor.select(QTextCursor::Document);
    cursor.mergeBlockFormat(format);
}

}  // namespace

MainWindow::MainWindow(std::filesystem::path folder, Clock clock)
    : folder(std::move(folder)), clock(std::move(clock)) {
    setObjectName(QStringLiteral("MainWindow"));
    // Closing the window deletes it, so it must be created with new, and pointers to it are good
    // only until then.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("ネミロ"));
    setWindowIcon(ProgramIcon());
    // Comes before BuildControls: the panes inherit this font, and SetPaneText takes their line
    // height from it.
    setFont(GothicFont());
    BuildMenus();
    BuildControls();
    PlaceWindow(this, 120, 510, 9270, 5595);
    // Freezes whatever size the window has by now, hence after PlaceWindow.
    setFixedSize(size());
}

void MainWindow::BuildControls() {
    const Panes panes = BuildPanes(folder, clock());
    failures = panes.failures;

    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("Client"));
    // Only the window's own background: the text boxes and Command2 keep the default colours.
    QPalette palette = client->palette();
    palette.setColor(QPalette::Window, QColor(255, 255, 224));
    client->setPalette(palette);
    client->setAutoFillBackground(true);
    // The same two figures go to PlaceWindow in the constructor; change them together.
    client->setFixedSize(Px(9270), Px(5595));
    setCentralWidget(client);

    std::vector<std::pair<int, QWidget*>> focusChain;
    for (const ControlRow& row : kControls) {
        const QString caption = QString::fromUtf8(row.caption);
        QWidget* control = nullptr;
        switch (row.kind) {
            case ControlKind::Label: {
                auto* label = new QLabel(caption, client);
                label->setTextFormat(Qt::PlainText);
                label->setAlignment(Qt::AlignCenter);
                control = label;
                break;
            }
            case ControlKind::Pane: {
                QTextEdit* pane = MakePane(client);
                // Reads as panes.*(row.paneText): the row's member pointer picks the string out of
                // this window's panes.
                SetPaneText(pane, PaneText(panes.*row.paneText));
                pane->setAccessibleName(caption);
                control = pane;
                break;
            }
            case ControlKind::Button: {
                auto* button = new QPushButton(caption, client);
                // Enter presses the button that has the focus, as Space does.
                button->setAutoDefault(true);
                focusChain.emplace_back(row.focusOrder, button);
                control = button;
                break;
            }
        }
        control->setObjectName(QString::fromUtf8(row.name));
        control->setGeometry(TwipsRect(row.left, row.top, row.width, row.height));
        SetColours(control, row.text, row.background);
    }

    // Command2 stands first in the table with 7, Command1 after it with 3; sorting puts Command1
    // first in the tab chain.
    std::sort(focusChain.begin(), focusChain.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    // Links neighbours in ascending order, as setTabOrder needs for a chain; with fewer than two
    // buttons nothing is linked.
    for (size_t i = 1; i < focusChain.size(); ++i) {
        setTabOrder(focusChain[i - 1].second, focusChain[i].second);
    }

    auto* command1 = client->findChild<QPushButton*>(QStringLiteral("Command1"));
    auto* command2 = client->findChild<QPushButton*>(QStringLiteral("Command2"));
    command1->setDefault(true);
    // The window is not visible yet; Qt remembers the choice and gives the button the focus once
    // the window is activated.
    command1->setFocus();
    connect(command1, &QPushButton::clicked, this, &MainWindow::onExitClicked);
    connect(command2, &QPushButton::clicked, this, &MainWindow::onRedisplayClicked);
}

void MainWindow::BuildMenus() {
    QMenuBar* bar = menuBar();

    QMenu* file = bar->addMenu(QStringLiteral("ファイル(&F)"));
    file->setObjectName(QStringLiteral("Menu_File"));
    QAction* end = file->addAction(QStringLiteral("終了(&X)"));
    end->setObjectName(QStringLiteral("Menu_End"));
    connect(end, &QAction::triggered, this, &MainWindow::onEndTriggered);

    QMenu* edit = bar->addMenu(QStringLiteral("編集(&E)"));
    edit->setObjectName(QStringLiteral("Menu_Edit"));
    for (Kind kind : kAllKinds) {
        QAction* action = edit->addAction(EditEntryCaption(kind));
        action->setObjectName(EditEntryName(kind));
        connect(action, &QAction::triggered, this, [this, kind] { OpenAddDialog(kind, folder); });
    }
    edit->addSeparator();
    QAction* list = edit->addAction(QStringLiteral("データ一覧と修正(&L)"));
    list->setObjectName(QStringLiteral("Menu_Edit_List"));
    connect(list, &QAction::triggered, this, [this] { OpenRecordList(folder, clock); });

    QMenu* view = bar->addMenu(QStringLiteral("表示(&V)"));
    view->setObjectName(QStringLiteral("Menu_View"));
    QAction* calendar = view->addAction(QStringLiteral("月のカレンダー(&M)"));
    calendar->setObjectName(QStringLiteral("Menu_View_Calendar"));
    connect(calendar, &QAction::triggered, this, [this] { OpenCalendar(folder, clock); });

    QMenu* help = bar->addMenu(QStringLiteral("ヘルプ(&H)"));
    help->setObjectName(QStringLiteral("Menu_Help"));
    QAction* about = help->addAction(QStringLiteral("Nemiro について(&A)"));
    about->setObjectName(QStringLiteral("Menu_About"));
    connect(about, &QAction::triggered, this, [this] { OpenAboutBox(this); });
    QAction* setsumei = help->addAction(QStringLiteral("使用ファイルの説明(&S)"));
    setsumei->setObjectName(QStringLiteral("Menu_Setsumei"));
    connect(setsumei, &QAction::triggered, this, [this] { OpenFileDescriptions(this); });

    // Menus are windows of their own and do not inherit the main window's font.
    for (QMenu* menu : {file, edit, view, help}) {
        menu->setFont(GothicFont());
    }
}

// Closes this window alone and without a question, unlike End.
void MainWindow::onExitClicked() {
    close();
}

void MainWindow::onRedisplayClicked() {
    // The new window comes first, so the program never finds itself without a window.
    OpenMainWindow(folder, clock);
    // If the new window had failures to report, this line waits until their message box is
    // dismissed. The new window holds its own copies of folder and clock, so it does not depend on
    // this one.
    close();
}

void MainWindow::onEndTriggered() {
    QMessageBox box(QMessageBox::Question, QStringLiteral("終了の確認"),
                    QStringLiteral("終了しますか？"), QMessageBox::Yes | QMessageBox::No, this);
    // Escape counts as No, so everything stays open unless Yes is pressed.
    if (box.exec() != QMessageBox::Yes) {
        return;
    }
    CloseRecordDialogs();
    QApplication::closeAllWindows();
    // Asked for explicitly, so ending does not depend on Qt quitting when the last window closes.
    QCoreApplication::quit();
}

void OpenAddDialog(Kind kind, const std::filesystem::path& folder) {
    // The dialog outlives a Redisplay's window: it keeps the folder, not the window.
    OpenRecordDialog(kind, AppendTo(folder));
}

QString StartupFailureText(const std::vector<FileError>& failures) {
    QStringList parts;
    for (const FileError& failure : failures) {
        parts << FileErrorMessage(failure);
    }
    // The blank line goes between messages only: two failures give "A\n\nB", a single one just
    // "A".
    return parts.join(QStringLiteral("\n\n"));
}

MainWindow* OpenMainWindow(const std::filesystem::path& folder, Clock clock) {
    auto* window = new MainWindow(folder, std::move(clock));
    if (!window->Failures().empty()) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("ネミロ"),
                        StartupFailureText(window->Failures()), QMessageBox::Ok);
        // The box has no parent to take an icon from.
        box.setWindowIcon(ProgramIcon());
        // Blocks until the box is dismissed; the window is then shown in spite of the failures.
        box.exec();
    }
    window->show();
    return window;
}

}  // namespace nemiro::ui
