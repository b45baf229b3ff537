/*
 * Checks the main window's layout, menus, panes, focus, redisplay, exit question and startup
 * message against a temporary folder and a date that the test sets. Before a test, `init` makes an
 * empty folder and builds a window that the test owns; `cleanup` then removes that window and any
 * other main window still there. Tests of the real opening path drop the built window first and
 * follow the opened one through a QPointer, because it deletes itself when closed. Such deletions
 * are deferred, so those tests call Flush before they look at the pointer.
 */
#include "ui/main_window/main_window.h"

#include <QAction>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>
#include <functional>
#include <memory>

#include "ui/common.h"

using nemiro::Date;
using nemiro::ui::MainWindow;

namespace {

// Goes through Qt's file name encoding, so that the standard library gets the bytes under which
// the system knows the folder.
std::filesystem::path FolderOf(const QTemporaryDir& dir) {
    return QFile::encodeName(dir.path()).toStdString();
}

// Runs `answer` on the modal box that `open` brings up, then waits for `open` to return.
void AnswerModal(const std::function<void()>& open, const std::function<void(QWidget*)>& answer) {
    // Stays false if no modal box came up in time, so the check at the end catches an `open` that
    // went through without asking.
    bool answered = false;
    // Queued before `open` is called, since `open` blocks in the box's event loop and the timer
    // fires there.
    QTimer::singleShot(0, [&] {
        QWidget* modal = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((modal = QApplication::activeModalWidget()) != nullptr, 5000);
        answer(modal);
        answered = true;
    });
    open();
    QVERIFY(answered);
}

// Gives the paragraphs of the pane, not its wrapped lines. An empty pane gives a list with one
// empty string, so emptiness is tested on the text itself.
QStringList Lines(const QTextEdit* pane) {
    return pane->toPlainText().split(u'\n');
}

// Deletions asked for with deleteLater wait for the event loop, to which a running test does not
// return. This carries them out at once, so that a QPointer to a closed window turns null.
void Flush() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private:
    // Declared before the window, so that at destruction the window goes first and its folder
    // after it.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<MainWindow> window;
    // Windows get a callback that reads this member when it is called, so changing it here also
    // changes the date for a window that is already open.
    Date today{1996, 7, 1};

    MainWindow* Build() {
        // A second call in one test replaces the window: the new one is constructed first, then
        // the old one is destroyed. Pointers to the old window's controls are invalid from then
        // on.
        window = std::make_unique<MainWindow>(FolderOf(*dir), [this] { return today; });
        window->setAttribute(Qt::WA_DeleteOnClose, false);  // the test owns it
        return window.get();
    }

    // Looks up a control of the current window by type and object name. The result is null when
    // there is no match, and callers use it without a check, so the name has to exist.
    template <class T>
    T* Child(const char* name) {
        return window->findChild<T*>(QString::fromUtf8(name));
    }

private slots:
    void init() {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        // Put back before the window is built, because some tests move the date on. The folder is
        // empty at this point; the pane contents that tests expect are the sample records shown
        // for such a folder.
        today = {1996, 7, 1};
        Build();
    }

    void cleanup() {
        window.reset();
        // The leftover windows are gathered first and deleted afterwards. The guarded pointers
        // turn null if deleting one window takes another with it, so none is deleted twice.
        QList<QPointer<MainWindow>> left;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* main = qobject_cast<MainWindow*>(w)) {
                left << main;
            }
        }
        qDeleteAll(left);
    }

    void windowItself() {
        QCOMPARE(window->windowTitle(), QStringLiteral("ネミロ"));
        QVERIFY(!window->windowIcon().isNull());
        QCOMPARE(window->centralWidget()->palette().color(QPalette::Window), QColor(255, 255, 224));
        // An empty folder is a normal first start and must not count as a failure to read.
        QVERIFY(window->Failures().empty());
    }

    void structure_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<QColor>("text");
        QTest::addColumn<QColor>("background");

        const QColor brown(128, 64, 0), green(0, 128, 0), teal(0, 128, 128), white(Qt::white);
        // An invalid colour for the buttons, whose text colour is not compared.
        const QColor none;
        // Two of the panes and one button keep the application's own colours. Those are taken from
        // the palette at run time, as they depend on the style in use.
        const QColor base = QApplication::palette().color(QPalette::Base);
        const QColor button = QApplication::palette().color(QPalette::Button);
        // A pane starts 16 below the top of its label while the label is 17 high, so the two
        // overlap by one row: here the label covers 16 to 32 and the pane starts at 32.
        QTest::newRow("anniversary label") << "Label1"
                                           << "QLabel"
                                           << "記 念 日" << QRect(16, 16, 89, 17) << white << brown;
        QTest::newRow("anniversary pane") << "Memorial"
                                          << "QTextEdit"
                                          << "記 念 日" << QRect(16, 32, 585, 57) << brown << white;
        QTest::newRow("ongoing label") << "Label2"
                                       << "QLabel"
                                       << "継 続 中" << QRect(16, 96, 89, 17) << white << green;
        QTest::newRow("ongoing pane") << "Continue"
                                      << "QTextEdit"
                                      << "継 続 中" << QRect(16, 112, 585, 57) << green << base;
        QTest::newRow("upcoming label") << "Label3"
                                        << "QLabel"
                                        << "近　々" << QRect(16, 176, 89, 17) << white << teal;
        QTest::newRow("upcoming pane") << "Schedule"
                                       << "QTextEdit"
                                       << "近　々" << QRect(16, 192, 585, 169) << teal << base;
        QTest::newRow("redisplay button") << "Command2"
                                          << "QPushButton"
                                          << "再表示" << QRect(440, 4, 73, 25) << none << button;
        // The right edge lines up with that of the panes: 528 + 73 = 601 and 16 + 585 = 601.
        QTest::newRow("exit button")
            << "Command1"
            << "QPushButton"
            << "終 了" << QRect(528, 4, 73, 25) << none << QColor(192, 192, 192);
    }

    // Captions of labels and buttons; accessible names of panes.
    void structure() {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QString, caption);
        QFETCH(QRect, rect);
        QFETCH(QColor, text);
        QFETCH(QColor, background);

        // Searched for below the central widget, so the menu bar's own widgets cannot match.
        QWidget* control = window->centralWidget()->findChild<QWidget*>(name);
        QVERIFY(control);
        // The meta-object gives the exact class name, so a subclass with its own Q_OBJECT would
        // not pass.
        QCOMPARE(QString::fromLatin1(control->metaObject()->className()), kind);
        QCOMPARE(control->geometry(), rect);
        QCOMPARE(control->font(), nemiro::ui::GothicFont());
        const QPalette palette = control->palette();
        if (auto* pane = qobject_cast<QTextEdit*>(control)) {
            QCOMPARE(pane->accessibleName(), caption);
            QVERIFY(pane->isReadOnly());
            QVERIFY(pane->isEnabled());  // drawn in its own colours, not greyed
            QCOMPARE(pane->focusPolicy(), Qt::NoFocus);
            QCOMPARE(pane->textInteractionFlags(), Qt::NoTextInteraction);
            QCOMPARE(pane->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
            QCOMPARE(pane->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
            QVERIFY(pane->lineWrapMode() == QTextEdit::WidgetWidth);
            QVERIFY(!pane->acceptRichText());
            QCOMPARE(palette.color(QPalette::Text), text);
            QCOMPARE(palette.color(QPalette::Base), background);
            return;
        }
        if (auto* label = qobject_cast<QLabel*>(control)) {
            QCOMPARE(label->text(), caption);
            QVERIFY(label->alignment() & Qt::AlignHCenter);
            QCOMPARE(palette.color(QPalette::WindowText), text);
            QCOMPARE(palette.color(QPalette::Window), background);
            // Without this flag a label does not paint its Window colour, and the coloured strip
            // would be missing although the palette is right.
            QVERIFY(label->autoFillBackground());
            return;
        }
        // What is neither pane nor label is a button in this table.
        auto* button = qobject_cast<QPushButton*>(control);
        QCOMPARE(button->text(), caption);
        QCOMPARE(palette.color(QPalette::Button), background);
    }

    void controlsInsideClientArea() {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const QWidget* client = window->centralWidget();
        QCOMPARE(client->size(), QSize(618, 373));
        // QRect::bottom() is the last row inside the rectangle: a bar of height 22 at the top ends
        // at 21 and the client area starts at 22.
        QVERIFY(client->geometry().top() >= window->menuBar()->geometry().bottom());
        QVERIFY(window->rect().contains(client->geometry()));
        for (const QWidget* control : client->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // The tightest fits are the right edge of the panes, 601 of 618, and the bottom of the
            // lowest pane, 192 + 169 = 361 of 373.
            QVERIFY2(client->rect().contains(control->geometry()),
                     qPrintable(control->objectName()));
        }
        QCOMPARE(window->frameGeometry().topLeft(), QPoint(8, 34));
    }

    void focusAndDefaultButton() {
        window->show();
        QApplication::setActiveWindow(window.get());
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        auto* command1 = Child<QPushButton>("Command1");
        auto* command2 = Child<QPushButton>("Command2");
        QVERIFY(command1->isDefault());
        QVERIFY(!command2->isDefault());
        QCOMPARE(QApplication::focusWidget(), command1);
        // Tab goes to whichever widget has the focus now. The panes take no focus, so the two
        // buttons form the whole cycle and the second Tab is back at the first.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), command2);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), command1);
    }

    void enterRightAfterStartClosesTheWindow() {
        // The window from `init` is dropped, so that the opened one is the sole main window and
        // gets the focus and the key.
        window.reset();
        QPointer<MainWindow> started = nemiro::ui::OpenMainWindow(FolderOf(*dir), [] {
            return Date{1996, 7, 1};
        });
        QApplication::setActiveWindow(started);
        QVERIFY(QTest::qWaitForWindowActive(started));
        // No button is focused by hand: the test relies on the exit button having both the focus
        // and the default role at the start.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        Flush();
        QVERIFY(started.isNull());
    }

    void menus_data() {
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QString>("menuCaption");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("captions");

        QTest::newRow("file") << "Menu_File"
                              << "ファイル(&F)" << QStringList{"Menu_End"}
                              << QStringList{"終了(&X)"};
        // An empty name is a separator.
        QTest::newRow("edit, access keys in one column")
            << "Menu_Edit"
            << "編集(&E)"
            << QStringList{"Menu_Edit_Memorial", "Menu_Edit_Event1", "Menu_Edit_Event2",
                           "Menu_Edit_Sche1",    "Menu_Edit_Sche2",  "",
                           "Menu_Edit_List"}
            << QStringList{"記念日データ     (&M)", "期間イベント     (&A)",
                           "単発イベント     (&B)", "期間スケジュール(&C)",
                           "単発スケジュール(&D)",  "",
                           "データ一覧と修正(&L)"};
        QTest::newRow("help") << "Menu_Help"
                              << "ヘルプ(&H)" << QStringList{"Menu_About", "Menu_Setsumei"}
                              << QStringList{"Nemiro について(&A)", "使用ファイルの説明(&S)"};
    }

    void menus() {
        QFETCH(QString, menu);
        QFETCH(QString, menuCaption);
        QFETCH(QStringList, entries);
        QFETCH(QStringList, captions);

        auto* found = window->menuBar()->findChild<QMenu*>(menu);
        QVERIFY(found);
        QCOMPARE(found->title(), menuCaption);
        // Being a child of the menu bar is not enough, since a menu can exist without being shown
        // there. This checks that the bar really contains it.
        QVERIFY(window->menuBar()->actions().contains(found->menuAction()));
        const QList<QAction*> actions = found->actions();
        // The sizes must agree before the loop, which uses one index for the actions, the names
        // and the captions. A separator takes a place in the last two as an empty string.
        QCOMPARE(actions.size(), entries.size());
        for (int i = 0; i < actions.size(); ++i) {
            if (entries[i].isEmpty()) {
                QVERIFY(actions[i]->isSeparator());
                continue;
            }
            QCOMPARE(actions[i]->objectName(), entries[i]);
            QCOMPARE(actions[i]->text(), captions[i]);
            // The letters in brackets are access keys within the open menu; no entry has a
            // shortcut that works without it.
            QVERIFY(actions[i]->shortcut().isEmpty());
            QVERIFY(!actions[i]->isCheckable());
            QVERIFY(actions[i]->isEnabled());
        }
    }

    // The panes and the file descriptions line their columns up on this.
    void fullWidthIsTwiceHalfWidth() {
        const QFont font = Child<QTextEdit>("Schedule")->font();
        // QFontInfo tells which font was really found, whereas QFont only repeats what was asked
        // for.
        const QFontInfo info(font);
        QVERIFY2(QStringList({"ＭＳ ゴシック", "MS Gothic", "IPAGothic"}).contains(info.family()),
                 qPrintable(info.family()));
        QCOMPARE(info.pointSize(), 12);
        const QFontMetricsF metrics(font);
        const qreal half = metrics.horizontalAdvance(u'a');
        QVERIFY(half > 0);
        for (const QChar full : QStringLiteral("あ　近（日：Ｍ")) {
            QCOMPARE(metrics.horizontalAdvance(full), 2 * half);
        }
        // Both prefixes fill 15 columns. The first has 2 spaces, "8. 4(" for 5, 日 for 2, ")" for
        // 1, から for 4 and a space; the second replaces the last five columns by spaces. The texts
        // after them therefore start at the same place.
        QCOMPARE(metrics.horizontalAdvance(QStringLiteral("  8. 4(日)から ")),
                 metrics.horizontalAdvance(QStringLiteral("  7.11(木)     ")));
    }

    void panesShowLinesWithoutCarriageReturns() {
        const QStringList schedule = Lines(Child<QTextEdit>("Schedule"));
        QCOMPARE(schedule.size(), 10);
        QCOMPARE(schedule.first(), QStringLiteral("  7.11(木)     Ｍ響定期演奏会（於．市公会堂）"));
        // With today at 1 July 1996, this yearly period is listed by its next start. 10 March is a
        // Monday in 1997 but was a Sunday in 1996, so the weekday shows that the right year was
        // used.
        QCOMPARE(schedule.last(), QStringLiteral("  3.10(月)から 一番好きな季節"));
        for (const char* name : {"Memorial", "Continue", "Schedule"}) {
            const auto* pane = Child<QTextEdit>(name);
            QVERIFY(!pane->toPlainText().isEmpty());
            QVERIFY(!pane->toPlainText().contains(u'\r'));
        }
    }

    void scrollBarOnlyWhenNeeded() {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const auto* memorial = Child<QTextEdit>("Memorial");
        QCOMPARE(Lines(memorial).size(), 3);
        QVERIFY(!memorial->verticalScrollBar()->isVisible());
        const auto* schedule = Child<QTextEdit>("Schedule");
        QCOMPARE(Lines(schedule).size(), 10);
        QVERIFY(!schedule->verticalScrollBar()->isVisible());
        // On 1996-03-12 four sample periods are running and the pane holds three lines.
        today = {1996, 3, 12};
        // The new date is used by building a window anew; the pointers taken above belong to the
        // window replaced here and are not used again.
        Build();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        auto* ongoing = Child<QTextEdit>("Continue");
        QCOMPARE(Lines(ongoing).size(), 4);
        QScrollBar* bar = ongoing->verticalScrollBar();
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->value(), 0);
        // An angle of -120 is one notch of a usual wheel, turned towards the user. The event goes
        // to the viewport, where a scroll area receives wheel events. It must scroll even though
        // the pane takes no focus and no text interaction.
        QWheelEvent wheel(QPointF(20, 20), ongoing->viewport()->mapToGlobal(QPointF(20, 20)),
                          QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(ongoing->viewport(), &wheel);
        QVERIFY(bar->value() > 0);
    }

    void redisplayReadsFilesAndDateAnew() {
        window.reset();
        QPointer<MainWindow> first =
            nemiro::ui::OpenMainWindow(FolderOf(*dir), [this] { return today; });
        // Kept before the move, because the replacing window has to open at the usual place and
        // not where the old one was dragged.
        const QRect initial = first->geometry();
        first->move(300, 300);

        QFile sche2(dir->filePath(QStringLiteral("SCHE2.DAT")));
        QVERIFY(sche2.open(QIODevice::Append));
        sche2.write("1996, 7, 2,Redisplay test\r\n");
        sche2.close();
        today = {1996, 7, 2};

        // The click closes the first window and opens another. Nothing hands the new one to the
        // test, so it is looked for among the top-level widgets.
        first->findChild<QPushButton*>(QStringLiteral("Command2"))->click();
        Flush();
        QVERIFY(first.isNull());
        QList<MainWindow*> windows;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* main = qobject_cast<MainWindow*>(w)) {
                windows << main;
            }
        }
        QCOMPARE(windows.size(), 1);
        MainWindow* second = windows.first();
        QVERIFY(second->isVisible());
        QCOMPARE(second->geometry(), initial);
        const QString firstLine =
            Lines(second->findChild<QTextEdit*>(QStringLiteral("Schedule"))).first();
        // An entry for the current day counts as upcoming and comes before 7.11, which headed the
        // pane with the sample data.
        QCOMPARE(firstLine, QStringLiteral("  7. 2(火)     Redisplay test"));
    }

    void exitMenu_data() {
        QTest::addColumn<bool>("yes");
        QTest::newRow("answered no") << false;
        QTest::newRow("answered yes") << true;
    }

    void exitMenu() {
        QFETCH(bool, yes);
        window.reset();
        QPointer<MainWindow> main =
            nemiro::ui::OpenMainWindow(FolderOf(*dir), [this] { return today; });
        // The record list is parentless, yet it ends with the program.
        main->findChild<QAction*>(QStringLiteral("Menu_Edit_List"))->trigger();
        // The action does not hand over the window it opened, so it is found by its object name.
        // The guarded pointer later tells whether the window was deleted.
        QPointer<QWidget> list;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QStringLiteral("RecordList")) {
                list = w;
            }
        }
        QVERIFY(list && list->isVisible() && !list->parentWidget());
        QAction* end = main->findChild<QAction*>(QStringLiteral("Menu_End"));
        AnswerModal([&] { end->trigger(); },
                    [&](QWidget* modal) {
                        auto* box = qobject_cast<QMessageBox*>(modal);
                        QVERIFY(box);
                        QCOMPARE(box->windowTitle(), QStringLiteral("終了の確認"));
                        QCOMPARE(box->text(), QStringLiteral("終了しますか？"));
                        QCOMPARE(box->icon(), QMessageBox::Question);
                        QCOMPARE(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
                        box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
                    });
        Flush();
        // "Yes" must delete both windows and "No" neither, so being null has to equal the answer.
        QCOMPARE(main.isNull(), yes);
        QCOMPARE(list.isNull(), yes);
        if (!yes) {
            QVERIFY(main->isVisible());
            QVERIFY(list->isVisible());
            // `cleanup` removes main windows only, so the list is closed here, or it would still
            // be open in later tests.
            list->close();
        }
    }

    void startupFailureIsReportedThenWindowShown() {
        window.reset();
        QTemporaryDir broken;
        // A folder where MEMORIAL.DAT exists but cannot be read as a file.
        QVERIFY(QDir(broken.path()).mkdir(QStringLiteral("MEMORIAL.DAT")));
        QString shown;
        // Starts as true, so the test also fails if the handler is not reached.
        bool windowVisibleDuringMessage = true;
        QPointer<MainWindow> main;
        // The message comes up inside OpenMainWindow, before it returns. `main` is therefore still
        // null in the handler, which has to search the top-level widgets for a visible main
        // window.
        AnswerModal(
            [&] {
                main = nemiro::ui::OpenMainWindow(FolderOf(broken), [] {
                    return Date{1996, 7, 1};
                });
            },
            [&](QWidget* modal) {
                auto* box = qobject_cast<QMessageBox*>(modal);
                QVERIFY(box);
                shown = box->text();
                windowVisibleDuringMessage = false;
                for (QWidget* w : QApplication::topLevelWidgets()) {
                    if (qobject_cast<MainWindow*>(w) && w->isVisible()) {
                        windowVisibleDuringMessage = true;
                    }
                }
                box->button(QMessageBox::Ok)->click();
            });
        QVERIFY(shown.contains(QStringLiteral("MEMORIAL.DAT")));
        QVERIFY(!windowVisibleDuringMessage);
        QVERIFY(main);
        QVERIFY(main->isVisible());
        QCOMPARE(main->Failures().size(), size_t{1});
        QCOMPARE(shown, nemiro::ui::StartupFailureText(main->Failures()));
        // One unreadable file empties its own pane and leaves the others filled.
        QVERIFY(main->findChild<QTextEdit*>(QStringLiteral("Memorial"))->toPlainText().isEmpty());
        QVERIFY(!main->findChild<QTextEdit*>(QStringLiteral("Schedule"))->toPlainText().isEmpty());
    }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
