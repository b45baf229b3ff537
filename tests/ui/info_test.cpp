/*
 * Checks the two information dialogs, the version box and the list of data files, in two ways. The
 * builder functions hand over an unopened dialog that a test owns, so its position, fonts, texts
 * and tab order can be read without a modal loop. The opening functions block until the dialog
 * ends, so OpenAndRead queues its reading and closing beforehand. Comparing two openings in a row
 * shows that a change made in one dialog does not reach the next.
 */
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>
#include <functional>
#include <memory>

#include "ui/common.h"
#include "ui/info/info_windows.h"

namespace {

// Sixteen half-width columns put the second line's text one column to the right of the description
// above it, which starts after 15.
const QString kLine2Indent(16, u' ');

// Opens the window modally, reads the label texts while it is open and closes it with `close`.
QStringList OpenAndRead(const std::function<void(QWidget*)>& open,
                        const std::function<void(QDialog*)>& close) {
    QStringList texts;
    // `open` does not return while its dialog is up, so the work is queued first and runs in the
    // dialog's own event loop. The captures by reference hold because that loop runs inside this
    // call.
    QTimer::singleShot(0, [&] {
        QWidget* modal = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((modal = QApplication::activeModalWidget()) != nullptr, 5000);
        // The object name goes in front of the text, so a text that moved to another control also
        // makes two readings differ.
        for (const QLabel* label : modal->findChildren<QLabel*>()) {
            texts << label->objectName() + u'=' + label->text();
        }
        for (const QPlainTextEdit* field : modal->findChildren<QPlainTextEdit*>()) {
            texts << field->objectName() + u'=' + field->toPlainText();
        }
        // Comes after the reading, because the callback may change the labels or end the dialog.
        close(qobject_cast<QDialog*>(modal));
    });
    open(nullptr);
    return texts;
}

// A failed check here returns from this helper only; the calling test goes on, already marked as
// failed.
void VerifyInsideClientArea(QDialog* window, QSize clientSize) {
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCOMPARE(window->size(), clientSize);
    // Direct children only: geometry() is relative to the parent, so a deeper child's rectangle
    // could not be compared with the window's.
    for (const QWidget* control : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        QVERIFY2(window->rect().contains(control->geometry()), qPrintable(control->objectName()));
    }
}

}  // namespace

// Qt Test runs the private slots as tests, and a slot whose name ends in _data fills the rows for
// its namesake. Helpers therefore stay out of the slots section.
class InfoTest : public QObject {
    Q_OBJECT

private slots:
    void aboutBox() {
        std::unique_ptr<QDialog> about = nemiro::ui::MakeAboutBox(nullptr);
        QCOMPARE(about->objectName(), QStringLiteral("About"));
        QCOMPARE(about->windowTitle(), QStringLiteral("Nemiro のバージョン情報"));
        QVERIFY(!about->windowIcon().isNull());
        // Read before the window is shown, so this is the position the builder set and not one a
        // window manager chose.
        QCOMPARE(about->geometry().topLeft(), QPoint(16, 81));

        auto* text1 = about->findChild<QPlainTextEdit*>(QStringLiteral("Text1"));
        auto* text2 = about->findChild<QPlainTextEdit*>(QStringLiteral("Text2"));
        auto* ok = about->findChild<QPushButton*>(QStringLiteral("Command1"));
        auto* image = about->findChild<QLabel*>(QStringLiteral("Image1"));
        QVERIFY(text1 && text2 && ok && image);
        QCOMPARE(text1->toPlainText(), QStringLiteral("  Nemiro      Ver 1.1"));
        QCOMPARE(text2->toPlainText().count(u'\n'), 1);
        QCOMPARE(text1->geometry(), QRect(24, 24, 121, 41));
        QCOMPARE(text2->geometry(), QRect(24, 96, 121, 41));
        QCOMPARE(ok->geometry(), QRect(192, 104, 81, 25));
        QCOMPARE(image->geometry(), QRect(216, 32, 32, 32));
        QCOMPARE(image->pixmap().size(), QSize(32, 32));
        QCOMPARE(ok->text(), QStringLiteral("OK"));
        QVERIFY(ok->isDefault());
        // The fields are edit controls used as plain captions: no focus, no selection, no scroll
        // bar. That leaves OK as the one stop for Tab, which the focus check further down relies
        // on.
        for (QPlainTextEdit* field : {text1, text2}) {
            QCOMPARE(field->font(), nemiro::ui::GothicFont());
            QCOMPARE(field->focusPolicy(), Qt::NoFocus);
            QCOMPARE(field->textInteractionFlags(), Qt::NoTextInteraction);
            QCOMPARE(field->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        }
        QCOMPARE(ok->font(), nemiro::ui::GothicFont());

        VerifyInsideClientArea(about.get(), QSize(296, 160));
        // QApplication::focusWidget() reports on the active window, so the dialog has to be active
        // before the focus can be checked.
        QApplication::setActiveWindow(about.get());
        QVERIFY(QTest::qWaitForWindowActive(about.get()));
        QCOMPARE(QApplication::focusWidget(), ok);
        QTest::keyClick(ok, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), ok);
        // The version text wraps after the name, as the narrow field is meant to.
        QCOMPARE(text1->document()->documentLayout()->documentSize().height(), 2.0);
    }

    // The rows hold the label's object name, its two lines, its rectangle and its text colour. A
    // default-constructed colour is invalid and means that the colour is not checked.
    void fileDescriptions_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("firstLine");
        QTest::addColumn<QString>("secondLine");
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<QColor>("colour");

        QTest::newRow("title, first line is the caption")
            << "TITLE"
            << "使用するファイルの説明"
            << "　（初めて起動したときは、見本ファイルを作成します）" << QRect(16, 16, 449, 33)
            << QColor();
        // 12 letters, a half-width space and a full-width one make 12 + 1 + 2 = 15 columns before
        // the description.
        QTest::newRow("anniversaries") << "MEMORIAL"
                                       << "MEMORIAL.DAT 　データ内容：「記念日データ」"
                                       << kLine2Indent + "データ形式：年，月，日，内容"
                                       << QRect(16, 64, 561, 33) << QColor(128, 0, 0);
        QTest::newRow("yearly periods, no flag named")
            << "EVENT1"
            << "EVENT1.DAT     データ内容：何日間かに渡る毎年出てくる「期間イベント」"
            << kLine2Indent + "データ形式：開始月，日，終了月，日，行事" << QRect(16, 112, 561, 33)
            << QColor(0, 128, 0);
        QTest::newRow("yearly single days")
            << "EVENT2"
            << "EVENT2.DAT     データ内容：毎年出てくる「単発イベント」"
            << kLine2Indent + "データ形式：月，日，行事" << QRect(16, 160, 561, 33)
            << QColor(0, 128, 128);
        // Here the padding is full-width, two half-width, full-width: 9 + 2 + 2 + 2 = 15 columns.
        // The widths matter and not the number of characters, which is 13.
        QTest::newRow("dated periods, mixed padding")
            << "SCHE1"
            << "SCHE1.DAT　  　データ内容：何日間かに渡る「期間スケジュール」"
            << kLine2Indent + "データ形式：開始年，月，日，終了年，月，日，予定"
            << QRect(16, 208, 561, 33) << QColor(0, 128, 0);
        QTest::newRow("dated single days, no 形式")
            << "SCHE2"
            << "SCHE2.DAT　　　データ内容：「スケジュール」"
            << kLine2Indent + "データ年，月，日，予定" << QRect(16, 256, 561, 33)
            << QColor(0, 128, 128);
    }

    void fileDescriptions() {
        QFETCH(QString, name);
        QFETCH(QString, firstLine);
        QFETCH(QString, secondLine);
        QFETCH(QRect, rect);
        QFETCH(QColor, colour);

        std::unique_ptr<QDialog> window = nemiro::ui::MakeFileDescriptions(nullptr);
        auto* label = window->findChild<QLabel*>(name);
        QVERIFY(label);
        QCOMPARE(label->text(), firstLine + u'\n' + secondLine);
        QCOMPARE(label->geometry(), rect);
        QCOMPARE(label->font(), nemiro::ui::GothicFont());
        QVERIFY(label->alignment() & Qt::AlignLeft);
        QVERIFY(!label->autoFillBackground());
        if (colour.isValid()) {
            QCOMPARE(label->palette().color(QPalette::WindowText), colour);
        }
        // The file name is padded to 15 columns, so the description starts in one column.
        const qsizetype column = firstLine.indexOf(QStringLiteral("データ内容："));
        // The title has no such description, so indexOf gives -1 and the column check is skipped.
        if (column > 0) {
            const QFontMetricsF metrics(label->font());
            QCOMPARE(metrics.horizontalAdvance(firstLine.left(column)),
                     15 * metrics.horizontalAdvance(u' '));
        }
        QVERIFY(BothBaselinesInside(label));
    }

    void fileDescriptionWindow() {
        std::unique_ptr<QDialog> window = nemiro::ui::MakeFileDescriptions(nullptr);
        QCOMPARE(window->objectName(), QStringLiteral("SETSUMEI"));
        QCOMPARE(window->windowTitle(), QStringLiteral("使用するファイルの説明"));
        QCOMPARE(window->geometry().topLeft(), QPoint(80, 85));
        QCOMPARE(window->findChildren<QLabel*>().size(), 6);
        auto* ok = window->findChild<QPushButton*>(QStringLiteral("OK1"));
        QVERIFY(ok);
        QCOMPARE(ok->text(), QStringLiteral("Ｏ Ｋ"));
        QCOMPARE(ok->geometry(), QRect(504, 9, 65, 24));
        QVERIFY(!ok->isDefault());
        // Qt sets this attribute when a widget is given a font of its own. Here the window and the
        // button must inherit theirs, unlike the labels, which are compared with GothicFont().
        QVERIFY(!window->testAttribute(Qt::WA_SetFont));
        QVERIFY(!ok->testAttribute(Qt::WA_SetFont));

        VerifyInsideClientArea(window.get(), QSize(591, 304));
        QApplication::setActiveWindow(window.get());
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QCOMPARE(QApplication::focusWidget(), ok);
        // Created before the key press, as a spy counts only the signals sent after it is
        // connected.
        QSignalSpy accepted(window.get(), &QDialog::accepted);
        QTest::keyClick(ok, Qt::Key_Return);
        QCOMPARE(accepted.count(), 1);
    }

    // Nothing survives an opening; OK and the frame's close both end the modal call.
    void openingsGiveTheSameTexts_data() {
        QTest::addColumn<bool>("about");
        QTest::newRow("about box") << true;
        QTest::newRow("file descriptions") << false;
    }

    void openingsGiveTheSameTexts() {
        QFETCH(bool, about);
        const auto open = about ? &nemiro::ui::OpenAboutBox : &nemiro::ui::OpenFileDescriptions;
        const QString okName = about ? QStringLiteral("Command1") : QStringLiteral("OK1");
        // OpenAndRead has taken the texts by the time this runs, so `first` holds the originals.
        // Were the dialog kept between calls, the second reading would find "changed" in its
        // labels.
        const QStringList first = OpenAndRead(open, [&](QDialog* window) {
            for (auto* label : window->findChildren<QLabel*>()) {
                label->setText(QStringLiteral("changed"));
            }
            window->findChild<QPushButton*>(okName)->click();
        });
        const QStringList second = OpenAndRead(open, [](QDialog* window) { window->close(); });
        // The version box gives its image label, with its own text, and two fields; the other
        // dialog gives six labels.
        QCOMPARE(first.size(), about ? 3 : 6);
        QCOMPARE(second, first);
        QVERIFY(!QApplication::activeModalWidget());
    }

private:
    // The stand-in font is a pixel taller than the original, so only the second line's
    // descent may touch the label's bottom edge.
    static bool BothBaselinesInside(const QLabel* label) {
        const QFontMetrics metrics(label->font());
        // The second baseline lies one line spacing plus one ascent below the top of the text.
        // With a spacing of 17 and an ascent of 14, for example, that is 31, which fits a label 33
        // high.
        return metrics.lineSpacing() + metrics.ascent() <= label->height();
    }
};

// The test class is declared in this source file, so the meta-object code that Q_OBJECT needs is
// included after it.
QTEST_MAIN(InfoTest)
#include "info_test.moc"
