#include "ui/list/record_list.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolTip>
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <functional>

#include "core/cp932.h"
#include "core/records.h"
#include "tests/ui/data_files.h"
#include "tests/ui/widget_support.h"
#include "ui/editors/record_dialog.h"
#include "ui/main_window/main_window.h"

using nemiro::Kind;
using nemiro::ui::RecordListModel;
using nemiro::ui::RecordListProxy;

// Lets the enumeration be stored in a QVariant, as the data columns of these tests need. The macro
// has to stand outside any namespace.
Q_DECLARE_METATYPE(nemiro::Kind)

namespace {

using nemiro::test::MessageAnswerer;

using nemiro::test::Cp932;

// A record, one that the line check finds wrong, a line that is not a record with bytes that
// are not CP932, records out of date order, and a last line without a line end.
const QByteArray kSche2 = Cp932("1996, 4, 1,辞令交付\r\n") + Cp932("1996, 2,30,ない日\r\n") +
                          QByteArray("memo \xff\r\n") + Cp932("1995,10, 7,ゴルフコンペ\r\n") +
                          Cp932("1996, 1, 5,総務部、営業部合同新年会");

// Finds a window the way a user would, among those on screen. A closed one that still waits for
// its deletion is skipped because it is no longer visible; without a match the result is null.
QWidget* Window(const char* name) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String(name) && widget->isVisible()) {
            return widget;
        }
    }
    return nullptr;
}

}  // namespace

class RecordListTest : public QObject {
    Q_OBJECT

private:
    std::filesystem::path folder() const { return dir_->path().toStdString(); }
    // Gives the raw bytes, so that line ends and undecodable bytes count in a comparison. A file
    // that cannot be opened gives a marker text, so the comparison fails visibly and does not pass
    // for an empty file.
    QByteArray ReadData(Kind kind) const {
        QFile file(QString::fromStdString(nemiro::DataFilePath(folder(), kind).string()));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    }
    // Replaces the whole file, which is also how tests imitate another program changing it while
    // the list is open.
    void WriteData(Kind kind, const QByteArray& bytes) const {
        QFile file(QString::fromStdString(nemiro::DataFilePath(folder(), kind).string()));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }
    // Opens the list on the SCHE2.DAT tab and gives that tab's table.
    QTableView* OpenOnSche2() {
        nemiro::ui::OpenRecordList(folder(), [] { return nemiro::Date{1996, 3, 10}; });
        QWidget* window = Window("RecordList");
        if (!window) {
            return nullptr;
        }
        auto* tabs = window->findChild<QTabWidget*>("Tabs");
        tabs->setCurrentIndex(4);
        // The pages use the same object name for their tables, so the search starts at the current
        // page and not at the window.
        return tabs->currentWidget()->findChild<QTableView*>("Table");
    }
    // Opens the correction of the file's `row` (0-based, in file order) from its tab.
    QDialog* OpenCorrection(Kind kind, int row) {
        nemiro::ui::OpenRecordList(folder(), [] { return nemiro::Date{1996, 3, 10}; });
        QWidget* window = Window("RecordList");
        if (!window) {
            return nullptr;
        }
        auto* tabs = window->findChild<QTabWidget*>("Tabs");
        // The tabs stand in the order of the Kind values, so a kind serves as the index here and
        // in the table of dialog names below.
        tabs->setCurrentIndex(int(kind));
        auto* table = tabs->currentWidget()->findChild<QTableView*>("Table");
        table->setFocus();
        // This is a row of the view. It equals the line's place in the file as long as the table
        // is neither sorted nor filtered, which is so for a list just opened.
        table->setCurrentIndex(table->model()->index(row, 0));
        QTest::keyClick(table, Qt::Key_Return);
        // A correction dialog has a different name from the add dialog of its kind, so both can be
        // open and still be told apart.
        static const char* const names[] = {"MemoDialogCorrection", "Eve1DialogCorrection",
                                            "Eve2DialogCorrection", "Sche1DialogCorrection",
                                            "Sche2DialogCorrection"};
        return qobject_cast<QDialog*>(Window(names[int(kind)]));
    }
    // Reads through the view's own model, so the texts come in the order shown, sorted and
    // filtered. Column 0 holds the line number in the file, counted from 1.
    static QStringList Column(QTableView* table, int column) {
        QStringList texts;
        for (int row = 0; row < table->model()->rowCount(); ++row) {
            texts << table->model()->index(row, column).data().toString();
        }
        return texts;
    }

    std::unique_ptr<QTemporaryDir> dir_;

private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        // The files exist but are empty, so a test meets no records other than those it writes or
        // the ones below.
        for (Kind kind : nemiro::kAllKinds) {
            WriteData(kind, QByteArray());
        }
        WriteData(Kind::Sche2, kSche2);
    }
    // The record dialogs and windows are closed and their deferred deletions carried out before
    // the folder goes, so no window outlives its files.
    void cleanup() {
        nemiro::ui::CloseRecordDialogs();
        QApplication::closeAllWindows();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        dir_.reset();
    }

    void modelPassesTheTester() {
        RecordListModel model(Kind::Sche2);
        RecordListProxy proxy(&model);
        // Attached before the first load, so that the testers watch the signals of that load and
        // of the sorting, filtering and reloading after it.
        QAbstractItemModelTester modelTester(
            &model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester proxyTester(
            &proxy, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Load returns something that is false on success.
        QVERIFY(!model.Load(folder()));
        // All five lines are rows, the one that is not a record too. The columns are the line
        // number, year, month, day and text.
        QCOMPARE(model.rowCount(), 5);
        QCOMPARE(model.columnCount(), 5);
        proxy.sort(1);
        proxy.SetFilter("コンペ");
        QCOMPARE(proxy.rowCount(), 1);
        QVERIFY(!model.Load(folder()));
        // A second load must leave the filter in force; without it five rows would show.
        QCOMPARE(proxy.rowCount(), 1);
    }

    void rowsShowEveryLine() {
        RecordListModel model(Kind::Sche2);
        QVERIFY(!model.Load(folder()));
        QCOMPARE(model.index(0, 4).data().toString(), "辞令交付");
        QCOMPARE(model.index(0, 1).data().toString(), "1996");
        // Marked, with the reason where a pointer and a screen reader find it.
        QCOMPARE(model.index(1, 4).data(Qt::ToolTipRole).toString(),
                 "日付の 1996 年 2 月 30 日 はありません。");
        // Asked for in a column other than the one above, as the reason belongs to the row and not
        // to a single cell.
        QCOMPARE(model.index(1, 2).data(Qt::AccessibleDescriptionRole).toString(),
                 "日付の 1996 年 2 月 30 日 はありません。");
        QVERIFY(model.index(1, 0).data(Qt::BackgroundRole).isValid());
        QVERIFY(!model.index(0, 0).data(Qt::BackgroundRole).isValid());
        // A line that is not a record: its decoded text, greyed, and no fields.
        QCOMPARE(model.index(2, 4).data().toString(), "memo \uFFFD");
        // Fields are absent for such a line, so the year is empty and not zero.
        QCOMPARE(model.index(2, 1).data().toString(), QString());
        const QColor grey = model.index(2, 0).data(Qt::ForegroundRole).value<QColor>();
        QVERIFY(grey.red() == grey.green() && grey.green() == grey.blue());
    }

    // Every text on its row's background, the pink of a wrong line included, at 4.5:1 or more.
    void coloursKeepTheirContrast_data() {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray notARecord("memo\r\n");
        QTest::newRow("memorial") << Kind::Memorial
                                  << Cp932("1945, 8,15,終戦\r\n1945,13,15,x\r\n") + notARecord;
        QTest::newRow("event1") << Kind::Event1
                                << Cp932(" 3,10, 6,20,頃,季節\r\n 3,10,13,20,,x\r\n") + notARecord;
        QTest::newRow("event2") << Kind::Event2
                                << Cp932(" 5, 5,こどもの日\r\n 2,30,x\r\n") + notARecord;
        QTest::newRow("sche1") << Kind::Sche1
                               << Cp932(
                                      "1996, 1, 1,1996, 1, 2,,x\r\n1996, 1, 2,1996, 1, 1,,x\r\n") +
                                      notARecord;
        QTest::newRow("sche2") << Kind::Sche2 << kSche2;
    }
    void coloursKeepTheirContrast() {
        QFETCH(Kind, kind);
        QFETCH(QByteArray, bytes);
        WriteData(kind, bytes);
        RecordListModel model(kind);
        QVERIFY(!model.Load(folder()));
        bool marked = false;
        for (int row = 0; row < model.rowCount(); ++row) {
            for (int column = 0; column < model.columnCount(); ++column) {
                const QModelIndex index = model.index(row, column);
                const QColor text = index.data(Qt::ForegroundRole).value<QColor>();
                const QVariant background = index.data(Qt::BackgroundRole);
                marked |= background.isValid();
                const double contrast = nemiro::test::Contrast(
                    text, background.isValid() ? background.value<QColor>() : QColor(Qt::white));
                QVERIFY2(contrast >= 4.5, qPrintable(QStringLiteral("row %1 column %2: %3:1")
                                                         .arg(row + 1)
                                                         .arg(column)
                                                         .arg(contrast, 0, 'f', 2)));
            }
        }
        QVERIFY(marked);
    }

    // Digits as numbers, full-width ones too; everything else by code point.
    void naturalOrder_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        QTest::newRow("one before ten") << "その1"
                                        << "その10" << -1;
        QTest::newRow("ten before a hundred") << "その10"
                                              << "その100" << -1;
        QTest::newRow("two before ten") << "その2"
                                        << "その10" << -1;
        QTest::newRow("full-width digits") << "その２"
                                           << "その１０" << -1;
        QTest::newRow("mixed widths") << "その２"
                                      << "その10" << -1;
        QTest::newRow("numbers inside") << "第3回 5日"
                                        << "第3回 12日" << -1;
        // The values are equal, so the leading zero breaks the tie, and the longer number comes
        // first.
        QTest::newRow("leading zeros count last") << "その07"
                                                  << "その7" << -1;
        // The numbers are equal again, but the texts after them differ. That difference decides
        // before the leading zeros are looked at, else 07b would come first.
        QTest::newRow("same number, then text") << "7a"
                                                << "07b" << -1;
        QTest::newRow("digit before letter") << "a1"
                                             << "ab" << -1;
        QTest::newRow("prefix first") << "その"
                                      << "その1" << -1;
        QTest::newRow("equal") << "辞令交付"
                               << "辞令交付" << 0;
        QTest::newRow("empty") << ""
                               << "" << 0;
    }
    void naturalOrder() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        // Only the sign is part of what is tested; the size of the result is left open.
        auto sign = [](int v) { return (v > 0) - (v < 0); };
        QCOMPARE(sign(nemiro::ui::CompareNatural(a, b)), order);
        // The reverse comparison must give the opposite sign, as a sort needs a consistent order.
        QCOMPARE(sign(nemiro::ui::CompareNatural(b, a)), -order);
    }

    void opensWithTheFirstTableFocusedAndFirstRowCurrent() {
        WriteData(Kind::Memorial, Cp932("1945, 8,15,終戦記念日\r\n1964, 6,16,新潟地震発生\r\n"));
        nemiro::ui::OpenRecordList(folder(), [] { return nemiro::Date{1996, 3, 10}; });
        QWidget* window = Window("RecordList");
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), "データ一覧");
        QVERIFY(!window->parentWidget());
        auto* tabs = window->findChild<QTabWidget*>("Tabs");
        QStringList captions;
        for (int i = 0; i < tabs->count(); ++i) {
            captions << tabs->tabText(i);
        }
        QCOMPARE(captions, (QStringList{"記念日データ", "期間イベント", "単発イベント",
                                        "期間スケジュール", "単発スケジュール"}));
        auto* table = tabs->widget(0)->findChild<QTableView*>("Table");
        // Asks the window for its own focus widget, which does not require the window to be
        // active.
        QCOMPARE(window->focusWidget(), table);
        QCOMPARE(table->currentIndex().row(), 0);
        QCOMPARE(table->accessibleName(), "記念日データの一覧");
        // Opening again brings the same window.
        nemiro::ui::OpenRecordList(folder(), [] { return nemiro::Date{1996, 3, 10}; });
        // The same pointer shows that the list was not created a second time.
        QCOMPARE(Window("RecordList"), window);
        // Past schedules only on the dated tabs.
        QVERIFY(!tabs->widget(0)->findChild<QPushButton*>("RemovePast"));
        QVERIFY(tabs->widget(3)->findChild<QPushButton*>("RemovePast"));
    }

    // Each column by its own values, ties by date and then line; the line that is no record
    // last.
    void sortByColumn_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<Qt::SortOrder>("order");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("year, ties by date")
            << 1 << Qt::AscendingOrder << QStringList{"4", "5", "2", "1", "3"};
        // The months 1, 2, 4 and 10 sort as numbers; as text, 10 would come before 2.
        QTest::newRow("month") << 2 << Qt::AscendingOrder << QStringList{"5", "2", "1", "4", "3"};
        // Descending order is the exact reverse, so the line that is no record comes first,
        // followed by the days 30, 7, 5 and 1.
        QTest::newRow("day, descending")
            << 3 << Qt::DescendingOrder << QStringList{"3", "2", "4", "5", "1"};
        QTest::newRow("line, descending")
            << 0 << Qt::DescendingOrder << QStringList{"5", "4", "3", "2", "1"};
    }
    void sortByColumn() {
        QFETCH(int, column);
        QFETCH(Qt::SortOrder, order);
        QFETCH(QStringList, lines);
        QTableView* table = OpenOnSche2();
        QVERIFY(table);
        table->sortByColumn(column, order);
        QCOMPARE(Column(table, 0), lines);
    }

    void textsSortInNaturalOrder() {
        WriteData(Kind::Event2, Cp932(" 1, 1,その100\r\n 1, 2,その10\r\n 1, 3,その２\r\n"
                                      " 1, 4,その1\r\n 1, 5,その10\r\n"));
        // Opens the list through the shared helper; the table it gives is then replaced by that of
        // the yearly single days.
        QTableView* table = OpenOnSche2();
        QVERIFY(table);
        auto* tabs = Window("RecordList")->findChild<QTabWidget*>("Tabs");
        tabs->setCurrentIndex(2);
        table = tabs->currentWidget()->findChild<QTableView*>("Table");
        table->sortByColumn(3, Qt::AscendingOrder);
        QCOMPARE(Column(table, 3), (QStringList{"その1", "その２", "その10", "その10", "その100"}));
        QCOMPARE(Column(table, 0), (QStringList{"4", "3", "2", "5", "1"}));
    }

    // Kana in the order of the syllabary, hiragana and katakana together, kanji after them;
    // digits still as numbers.
    void textsSortInSyllabaryOrder_data() {
        QTest::addColumn<Qt::SortOrder>("order");
        QTest::addColumn<QStringList>("texts");
        const QStringList ascending{"あさがお", "カレー", "クリスマス会", "さくら", "サクラ",
                                    "その2",    "その10", "とても寒い日", "忘年会"};
        QStringList descending = ascending;
        std::reverse(descending.begin(), descending.end());
        QTest::newRow("ascending") << Qt::AscendingOrder << ascending;
        QTest::newRow("descending") << Qt::DescendingOrder << descending;
    }
    void textsSortInSyllabaryOrder() {
        QFETCH(Qt::SortOrder, order);
        QFETCH(QStringList, texts);
        WriteData(Kind::Event2, Cp932(" 1, 1,とても寒い日\r\n 1, 2,クリスマス会\r\n 1, 3,忘年会\r\n"
                                      " 1, 4,サクラ\r\n 1, 5,その10\r\n 1, 6,あさがお\r\n"
                                      " 1, 7,さくら\r\n 1, 8,カレー\r\n 1, 9,その2\r\n"));
        QVERIFY(OpenOnSche2());
        auto* tabs = Window("RecordList")->findChild<QTabWidget*>("Tabs");
        tabs->setCurrentIndex(2);
        auto* table = tabs->currentWidget()->findChild<QTableView*>("Table");
        table->sortByColumn(3, order);
        QCOMPARE(Column(table, 3), texts);
    }

    // The whole line as the columns show it, numbers too.
    void filter_data() {
        // The rows name the lines of the sample file that should remain, by their numbers.
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("text") << "営業部" << QStringList{"5"};
        QTest::newRow("year") << "1995" << QStringList{"4"};
        QTest::newRow("month") << "10" << QStringList{"4"};
        // Matches over the comma between month and day, which shows that the filter works on the
        // joined line and not on single cells.
        QTest::newRow("across fields") << "2,30" << QStringList{"2"};
        // Capitals find the lower-case "memo", so the filter ignores case, and it also searches
        // lines without fields.
        QTest::newRow("a line that is no record") << "MEMO" << QStringList{"3"};
        QTest::newRow("nothing") << "ない行" << QStringList{};
        QTest::newRow("everything") << "" << QStringList{"1", "2", "3", "4", "5"};
    }
    void filter() {
        QFETCH(QString, filter);
        QFETCH(QStringList, lines);
        QTableView* table = OpenOnSche2();
        QVERIFY(table);
        Window("RecordList")->findChild<QLineEdit*>("Filter")->setText(filter);
        QCOMPARE(Column(table, 0), lines);
    }

    void filterLeavesTheRowSelected() {
        QTableView* table = OpenOnSche2();
        QVERIFY(table);
        Window("RecordList")->findChild<QLineEdit*>("Filter")->setText("営業部");
        QCOMPARE(Column(table, 0), (QStringList{"5"}));
        // What is left is current and selected: Enter and Delete act on what shows.
        QCOMPARE(table->selectionModel()->selectedRows(),
                 QModelIndexList{table->model()->index(0, 0)});
        QCOMPARE(table->currentIndex().row(), 0);
    }

    void correctReusesTheDialogsRefusals() {
        // An add dialog of the same kind with input in it stays as it is.
        nemiro::ui::OpenAddDialog(Kind::Sche2, folder());
        // Kept to the end of the test, where it must still be the same window with the same input.
        auto* adding = qobject_cast<QDialog*>(Window("Sche2Dialog"));
        QVERIFY(adding);
        adding->findChild<QLineEdit*>("Sche2Text4")->setText("入力中");
        QTableView* table = OpenOnSche2();
        QVERIFY(table);
        table->setFocus();
        table->setCurrentIndex(table->model()->index(3, 0));
        QTest::keyClick(table, Qt::Key_Return);
        auto* dialog = qobject_cast<QDialog*>(Window("Sche2DialogCorrection"));
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), "スケジュール編集（修正）");
        auto* month = dialog->findChild<QLineEdit*>("Sche2Text2");
        QCOMPARE(month->text(), "10");
        QCOMPARE(dialog->findChild<QLineEdit*>("Sche2Text4")->text(), "ゴルフコンペ");

        dialog->findChild<QLineEdit*>("Sche2Text1")->setText("12345");
        {
            // Lives in a block of its own, so that a box coming up in a later step is not answered
            // unnoticed.
            MessageAnswerer answerer;
            QTest::mouseClick(dialog->findChild<QPushButton*>("Command1"), Qt::LeftButton);
            QCOMPARE(answerer.texts,
                     QStringList{"「西　暦」には -999 から 9999 までの数を入力してください。"});
        }
        dialog->findChild<QLineEdit*>("Sche2Text1")->setText("1995");
        QCOMPARE(ReadData(Kind::Sche2), kSche2);
        QVERIFY(dialog->isVisible());

        month->setText("11");
        dialog->findChild<QLineEdit*>("Sche2Text4")->setText("ゴルフ大会");
        // A successful OK closes the dialog, which may then be deleted. The guarded pointer allows
        // for both a hidden and a deleted dialog.
        QPointer<QDialog> guard(dialog);
        QTest::mouseClick(dialog->findChild<QPushButton*>("Command1"), Qt::LeftButton);
        QVERIFY(!guard || !guard->isVisible());
        QCOMPARE(ReadData(Kind::Sche2),
                 Cp932("1996, 4, 1,辞令交付\r\n") + Cp932("1996, 2,30,ない日\r\n") +
                     QByteArray("memo \xff\r\n") + Cp932("1995,11, 7,ゴルフ大会\r\n") +
                     Cp932("1996, 1, 5,総務部、営業部合同新年会"));
        QCOMPARE(table->model()->index(3, 4).data().toString(), "ゴルフ大会");
        QCOMPARE(Window("Sche2Dialog"), adding);
        QCOMPARE(adding->findChild<QLineEdit*>("Sche2Text4")->text(), "入力中");
    }

    // What the list would mark as wrong, with the line check's own message; the dialog stays
    // with its input and the focus on the box at fault.
    void correctionRefusesWhatTheCheckFinds_data() {
        // In the rows, `boxes` lists the inputs to change as name=text, and `focus` names the box
        // that must have the focus after the refusal.
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("boxes");  // name=text
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("focus");
        const QByteArray memorial = Cp932("1964, 6,16,新潟地震発生\r\n");
        QTest::newRow("month 13") << Kind::Memorial << memorial << QStringList{"MemoText2=13"}
                                  << "日付の月 13 は 1 から 12 の範囲にありません。"
                                  << "MemoText2";
        // A month fills two columns in the file. The message still speaks of 100, so what was
        // typed is checked, not a text cut to the field's width.
        QTest::newRow("month 100, beyond the line's field")
            << Kind::Memorial << memorial << QStringList{"MemoText2=100"}
            << "日付の月 100 は 1 から 12 の範囲にありません。"
            << "MemoText2";
        // Two boxes are wrong; the month is reported and gets the focus, as it comes first.
        QTest::newRow("day 100 after month 13")
            << Kind::Memorial << memorial << QStringList{"MemoText2=13", "MemoText3=100"}
            << "日付の月 13 は 1 から 12 の範囲にありません。"
            << "MemoText2";
        QTest::newRow("month 0") << Kind::Memorial << memorial << QStringList{"MemoText2=0"}
                                 << "日付の月 0 は 1 から 12 の範囲にありません。"
                                 << "MemoText2";
        QTest::newRow("31 April") << Kind::Sche2 << kSche2 << QStringList{"Sche2Text3=31"}
                                  << "日付の 1996 年 4 月 31 日 はありません。"
                                  << "Sche2Text3";
        // The record's own year, 1964, has a 29 February, so it is the change to 1965 that makes
        // the date impossible.
        QTest::newRow("29 February of a common year")
            << Kind::Memorial << memorial
            << QStringList{"MemoText1=1965", "MemoText2=2", "MemoText3=29"}
            << "日付の 1965 年 2 月 29 日 はありません。"
            << "MemoText3";
        QTest::newRow("yearly end day 0")
            << Kind::Event1 << Cp932(" 3,10, 6,20,,季節\r\n") << QStringList{"Eve1Text4=0"}
            << "終了の 6 月 0 日 はありません。"
            << "Eve1Text4";
        QTest::newRow("a single day of month 13")
            << Kind::Event2 << Cp932(" 5, 5,こどもの日\r\n") << QStringList{"Eve2Text1=13"}
            << "日付の月 13 は 1 から 12 の範囲にありません。"
            << "Eve2Text1";
        // The fifth box is the end month, so the period becomes 1 March to 5 February 1996. The
        // end date as a whole is at fault, and the focus goes to its first box, the year.
        QTest::newRow("a period that ends before it starts")
            << Kind::Sche1 << Cp932("1996, 3, 1,1996, 3, 5,,出張\r\n")
            << QStringList{"Sche1Text5=2"} << "期間の終了日が開始日より前です。"
            << "Sche1Text4";
    }
    void correctionRefusesWhatTheCheckFinds() {
        QFETCH(Kind, kind);
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, boxes);
        QFETCH(QString, message);
        QFETCH(QString, focus);
        WriteData(kind, bytes);
        QDialog* dialog = OpenCorrection(kind, 0);
        QVERIFY(dialog);
        for (const QString& box : boxes) {
            // The part before the first equals sign is the box's name, and the rest, whatever it
            // contains, is its text.
            auto* edit = dialog->findChild<QLineEdit*>(box.section('=', 0, 0));
            QVERIFY(edit);
            edit->setText(box.section('=', 1));
        }
        {
            MessageAnswerer answerer;
            QTest::mouseClick(dialog->findChild<QPushButton*>("Command1"), Qt::LeftButton);
            // Exactly one message, so a second fault in the input is not reported as well.
            QCOMPARE(answerer.texts, QStringList{message});
        }
        QCOMPARE(ReadData(kind), bytes);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->focusWidget()->objectName(), focus);
        // A refusal must not reset or reformat what was typed.
        for (const QString& box : boxes) {
            QCOMPARE(dialog->findChild<QLineEdit*>(box.section('=', 0, 0))->text(),
                     box.section('=', 1));
        }
    }

    // OK on a correction as it opened writes nothing, not even the line in its canonical form.
    void correctionUnchangedWritesNothing() {
        // Deliberately not in the form the program writes: the day is not padded and the line ends
        // with a bare line feed. If the line were written again, the bytes would differ.
        const QByteArray bytes = Cp932("1995,10,7,ゴルフコンペ\n");
        WriteData(Kind::Sche2, bytes);
        QDialog* dialog = OpenCorrection(Kind::Sche2, 0);
        QVERIFY(dialog);
        QPointer<QDialog> guard(dialog);
        MessageAnswerer answerer;
        QTest::mouseClick(dialog->findChild<QPushButton*>("Command1"), Qt::LeftButton);
        QVERIFY(!guard || !guard->isVisible());
        QCOMPARE(answerer.texts, QStringList{});
        QCOMPARE(ReadData(Kind::Sche2), bytes);
    }

    // Over the list, not where the add dialog of its kind opens.
    void correctionOpensOverTheList() {
        // The first correction serves to bring up the list, which is then moved away from its
        // opening place.
        QDialog* dialog = OpenCorrection(Kind::Sche2, 0);
        QVERIFY(dialog);
        QWidget* list = Window("RecordList");
        list->move(300, 200);
        dialog->close();
        // Deletes the closed dialog now, so that the next opening creates one and places it anew.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        dialog = OpenCorrection(Kind::Sche2, 0);
        QVERIFY(dialog);
        // The middle of the dialog is compared, as the dialog may be larger than the list.
        QVERIFY(list->frameGeometry().contains(dialog->frameGeometry().center()));
    }

    void deleteAsksWithNoAsTheDefault() {
        QTableView* table = OpenOnSche2();
        QVERIFY(table);
        table->setFocus();
        table->setCurrentIndex(table->model()->index(0, 0));
        {
            MessageAnswerer answerer(QMessageBox::No);
            QTest::keyClick(table, Qt::Key_Delete);
            QCOMPARE(answerer.texts,
                     QStringList{"次の行を削除しますか？\n\n1 行目：1996, 4, 1,辞令交付"});
            // Deleting is the dangerous choice, so Enter pressed in haste must keep the line.
            QCOMPARE(answerer.defaults, QList{QMessageBox::No});
        }
        QCOMPARE(ReadData(Kind::Sche2), kSche2);

        // Adds row 2 to the selection without clearing it. Row 0 is still selected, so the two
        // chosen lines are not adjacent.
        table->selectionModel()->select(table->model()->index(2, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
        {
            MessageAnswerer answerer(QMessageBox::Yes);
            // The button is looked for on the table's own page, as other tabs can have one of the
            // same name.
            QTest::mouseClick(table->parentWidget()->findChild<QPushButton*>("Delete"),
                              Qt::LeftButton);
            QCOMPARE(answerer.texts,
                     QStringList{"次の 2 行を削除しますか？\n\n1 行目：1996, 4, 1,辞令交付\n"
                                 "3 行目：memo \uFFFD"});
        }
        QCOMPARE(ReadData(Kind::Sche2), Cp932("1996, 2,30,ない日\r\n") +
                                            Cp932("1995,10, 7,ゴルフコンペ\r\n") +
                                            Cp932("1996, 1, 5,総務部、営業部合同新年会"));
        QCOMPARE(table->model()->rowCount(), 3);
    }

    // Many lines: the first five, the count of the others, each cut short; the box wraps none.
    void confirmationListsTheFirstLines() {
        QByteArray bytes;
        // Eight past schedules, of which the box lists five and counts 8 - 5 = 3 as others. The
        // first text has 40 characters and is cut to 20 with an ellipsis. The field width of 2
        // pads the day as the file does.
        for (int day = 1; day <= 8; ++day) {
            bytes += Cp932(QStringLiteral("1995, 1,%1,%2\r\n")
                               .arg(day, 2)
                               .arg(day == 1 ? QString(40, QChar(0x3042)) : "予定"));
        }
        WriteData(Kind::Sche2, bytes);
        QTableView* table = OpenOnSche2();
        QVERIFY(table);
        MessageAnswerer answerer(QMessageBox::No);
        QTest::mouseClick(table->parentWidget()->findChild<QPushButton*>("RemovePast"),
                          Qt::LeftButton);
        QCOMPARE(answerer.texts,
                 QStringList{"今日（1996年3月10日）より前に終わった予定が 8 件あります。\n\n"
                             "1 行目：1995, 1, 1," +
                             QString(20, QChar(0x3042)) +
                             "…\n2 行目：1995, 1, 2,予定\n3 行目：1995, 1, 3,予定\n"
                             "4 行目：1995, 1, 4,予定\n5 行目：1995, 1, 5,予定\nほか 3 行\n\n"
                             "これらを削除しますか？"});
        QVERIFY(!answerer.wrapped);
        QCOMPARE(ReadData(Kind::Sche2), bytes);
    }

    void removePastSchedulesListsThem() {
        QTableView* table = OpenOnSche2();
        QVERIFY(table);
        MessageAnswerer answerer(QMessageBox::Yes);
        QTest::mouseClick(table->parentWidget()->findChild<QPushButton*>("RemovePast"),
                          Qt::LeftButton);
        QCOMPARE(answerer.texts,
                 QStringList{"今日（1996年3月10日）より前に終わった予定が 3 件あります。\n\n"
                             "2 行目：1996, 2,30,ない日\n4 行目：1995,10, 7,ゴルフコンペ\n"
                             "5 行目：1996, 1, 5,総務部、営業部合同新年会\n\n"
                             "これらを削除しますか？"});
        QVERIFY(!answerer.wrapped);
        QCOMPARE(ReadData(Kind::Sche2),
                 Cp932("1996, 4, 1,辞令交付\r\n") + QByteArray("memo \xff\r\n"));
    }

    // Only the rows the filter shows; a hidden past schedule stays.
    void removePastSchedulesKeepsWhatTheFilterHides() {
        QTableView* table = OpenOnSche2();
        QVERIFY(table);
        Window("RecordList")->findChild<QLineEdit*>("Filter")->setText("コンペ");
        {
            MessageAnswerer answerer(QMessageBox::Yes);
            QTest::mouseClick(table->parentWidget()->findChild<QPushButton*>("RemovePast"),
                              Qt::LeftButton);
            QCOMPARE(answerer.texts,
                     QStringList{"今日（1996年3月10日）より前に終わった予定が 1 件あります。\n"
                                 "（絞り込みで表示している行のうち）\n\n"
                                 "4 行目：1995,10, 7,ゴルフコンペ\n\nこれらを削除しますか？"});
        }
        QCOMPARE(ReadData(Kind::Sche2),
                 Cp932("1996, 4, 1,辞令交付\r\n") + Cp932("1996, 2,30,ない日\r\n") +
                     QByteArray("memo \xff\r\n") + Cp932("1996, 1, 5,総務部、営業部合同新年会"));
        // The one line that this filter shows lies in the future. The answer is a notice and not a
        // question, so a single OK is enough.
        Window("RecordList")->findChild<QLineEdit*>("Filter")->setText("辞令");
        MessageAnswerer answerer;
        QTest::mouseClick(table->parentWidget()->findChild<QPushButton*>("RemovePast"),
                          Qt::LeftButton);
        QCOMPARE(answerer.texts,
                 QStringList{"今日（1996年3月10日）より前に終わった予定はありません。\n"
                             "（絞り込みで表示している行のうち）"});
    }

    // A file changed before an action is listed anew, and the action stops there.
    void anActionOnAChangedFileStops() {
        QTableView* table = OpenOnSche2();
        QVERIFY(table);
        // The first line is replaced and the rest, after the first line feed, is kept. The number
        // of lines stays the same, so the change is in the content alone.
        const QByteArray handEdited =
            Cp932("1996, 4, 2,辞令交付（変更）\r\n") + kSche2.mid(kSche2.indexOf('\n') + 1);
        WriteData(Kind::Sche2, handEdited);
        table->setCurrentIndex(table->model()->index(0, 0));
        MessageAnswerer answerer(QMessageBox::Yes);
        QTest::mouseClick(table->parentWidget()->findChild<QPushButton*>("Delete"), Qt::LeftButton);
        // One box, the notice about the new reading, takes the place of the question. The "yes"
        // given here therefore deletes nothing.
        QCOMPARE(answerer.texts.size(), 1);
        QVERIFY2(answerer.texts[0].contains("一覧を読み直しました"), qPrintable(answerer.texts[0]));
        QCOMPARE(ReadData(Kind::Sche2), handEdited);
        QCOMPARE(table->model()->index(0, 4).data().toString(), "辞令交付（変更）");
    }

    // Changed while the question is open: nothing is written.
    void aFileChangedOutsideIsNotWritten() {
        QTableView* table = OpenOnSche2();
        QVERIFY(table);
        const QByteArray handEdited =
            Cp932("1996, 4, 2,辞令交付（変更）\r\n") + kSche2.mid(kSche2.indexOf('\n') + 1);
        table->setCurrentIndex(table->model()->index(0, 0));
        // The change is made while the box is open, so it comes after any check done before the
        // question. It runs for the second box too and then writes the same bytes again.
        MessageAnswerer answerer(QMessageBox::Yes, [&] { WriteData(Kind::Sche2, handEdited); });
        QTest::mouseClick(table->parentWidget()->findChild<QPushButton*>("Delete"), Qt::LeftButton);
        // First the question, then the refusal to write.
        QCOMPARE(answerer.texts.size(), 2);
        QVERIFY2(answerer.texts[1].contains("ほかで変更された"), qPrintable(answerer.texts[1]));
        QCOMPARE(ReadData(Kind::Sche2), handEdited);
        QCOMPARE(table->model()->index(0, 4).data().toString(), "辞令交付（変更）");
    }

    // A tab shows the file as it is now: when shown again, when the window is activated, and
    // when an action counts lines, whatever changed (a same-sized edit too).
    void aTabShowsTheFileAsItIsNow() {
        QTableView* table = OpenOnSche2();
        QVERIFY(table);
        QWidget* list = Window("RecordList");
        auto* tabs = list->findChild<QTabWidget*>("Tabs");
        // The sample's last line has no line end, so the added text begins with one. That makes
        // one more line, 6 in all.
        const QByteArray appended = kSche2 + Cp932("\r\n1996, 3, 1,追加\r\n");
        WriteData(Kind::Sche2, appended);
        // Going to another tab and back is what makes the page read its file again.
        tabs->setCurrentIndex(0);
        tabs->setCurrentIndex(4);
        QCOMPARE(table->model()->rowCount(), 6);

        // The list is already active, and activating it again would have no effect, so another
        // window takes the activation first.
        QWidget other;
        other.show();
        other.activateWindow();
        QTRY_VERIFY(other.isActiveWindow());
        table->setCurrentIndex(table->model()->index(2, 0));
        // Both words take four bytes in CP932, so the file keeps its size and a comparison of
        // sizes alone would miss the change.
        QByteArray sameSize = appended;
        sameSize.replace(Cp932("追加"), Cp932("変更"));
        WriteData(Kind::Sche2, sameSize);
        list->activateWindow();
        QTRY_VERIFY(list->isActiveWindow());
        QCOMPARE(table->model()->index(5, 4).data().toString(), "変更");
        QCOMPARE(table->currentIndex().row(), 2);  // where it was
        // Opened again from the menu while it is the active window.
        WriteData(Kind::Sche2, appended);
        // No change of activation happens here, so this shows that opening the list reads the file
        // by itself.
        nemiro::ui::OpenRecordList(folder(), [] { return nemiro::Date{1996, 3, 10}; });
        QCOMPARE(table->model()->index(5, 4).data().toString(), "追加");
        WriteData(Kind::Sche2, sameSize);

        // Two more past schedules, hidden from the list until the count reads the file.
        WriteData(Kind::Sche2, sameSize + Cp932("1996, 3, 2,追加2\r\n"));
        MessageAnswerer answerer(QMessageBox::No);
        QTest::mouseClick(table->parentWidget()->findChild<QPushButton*>("RemovePast"),
                          Qt::LeftButton);
        QCOMPARE(answerer.texts.size(), 1);
        // The three past lines of the sample, plus 1 March and 2 March, make 5.
        QVERIFY2(answerer.texts[0].startsWith("今日（1996年3月10日）より前に終わった予定が 5 件"),
                 qPrintable(answerer.texts[0]));
        QCOMPARE(table->model()->rowCount(), 7);
    }

    // Refused because the file changed: the dialog keeps its input while the line is still in
    // the file (a second OK corrects it where it is now), and says so when it is gone.
    void aRefusedCorrectionKeepsItsInput() {
        QDialog* dialog = OpenCorrection(Kind::Sche2, 3);
        QVERIFY(dialog);
        auto* text = dialog->findChild<QLineEdit*>("Sche2Text4");
        text->setText("ゴルフ大会");
        const QByteArray inserted = Cp932("1996, 5, 1,新しい行\r\n") + kSche2;
        WriteData(Kind::Sche2, inserted);
        {
            MessageAnswerer answerer;
            QTest::mouseClick(dialog->findChild<QPushButton*>("Command1"), Qt::LeftButton);
            QCOMPARE(answerer.texts.size(), 1);
            QVERIFY2(answerer.texts[0].contains("今 5 行目にあります"),
                     qPrintable(answerer.texts[0]));
        }
        QCOMPARE(ReadData(Kind::Sche2), inserted);
        QVERIFY(dialog->isVisible());
        QCOMPARE(text->text(), "ゴルフ大会");
        QPointer<QDialog> guard(dialog);
        // Pressed without an answerer, because this time the line is found at its new place and no
        // message is expected.
        QTest::mouseClick(dialog->findChild<QPushButton*>("Command1"), Qt::LeftButton);
        QVERIFY(!guard || !guard->isVisible());
        QByteArray corrected = inserted;
        // The text occurs in one line, so this gives the expected file with the inserted line
        // still at the top.
        corrected.replace(Cp932("ゴルフコンペ"), Cp932("ゴルフ大会"));
        QCOMPARE(ReadData(Kind::Sche2), corrected);

        dialog = OpenCorrection(Kind::Sche2, 0);
        QVERIFY(dialog);
        dialog->findChild<QLineEdit*>("Sche2Text4")->setText("別の行");
        // Drops the first line, the very one that the dialog is correcting.
        const QByteArray removed = corrected.mid(corrected.indexOf('\n') + 1);
        WriteData(Kind::Sche2, removed);
        guard = dialog;
        {
            MessageAnswerer answerer;
            QTest::mouseClick(dialog->findChild<QPushButton*>("Command1"), Qt::LeftButton);
            QCOMPARE(answerer.texts.size(), 1);
            // The dialog is about to close, so the message repeats the corrected line in full, and
            // the input can be copied from there.
            QVERIFY2(answerer.texts[0].contains("もうファイルにありません") &&
                         answerer.texts[0].contains("1996, 5, 1,別の行"),
                     qPrintable(answerer.texts[0]));
        }
        QVERIFY(!guard || !guard->isVisible());
        // The correction is neither added at the end nor written over the line that is now first.
        QCOMPARE(ReadData(Kind::Sche2), removed);
    }

    void escapeAndCloseEndTheList_data() {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Escape") << true;
        QTest::newRow("閉じる") << false;
    }
    void escapeAndCloseEndTheList() {
        QFETCH(bool, escape);
        QTableView* table = OpenOnSche2();
        QVERIFY(table);
        QPointer<QWidget> list = Window("RecordList");
        list->activateWindow();
        QTRY_VERIFY(list->isActiveWindow());
        if (escape) {
            // Sent to the filter box and not to the window, as Escape has to work while the user
            // is typing there.
            QTest::keyClick(list->findChild<QLineEdit*>("Filter"), Qt::Key_Escape);
        } else {
            QTest::mouseClick(list->findChild<QPushButton*>("Close"), Qt::LeftButton);
        }
        QVERIFY(!list || !list->isVisible());
    }

    // Every button and the filter have an access key of their own on each tab; Alt with one
    // presses its button.
    void accessKeysAreDistinct() {
        QTableView* table = OpenOnSche2();
        QVERIFY(table);
        QWidget* list = Window("RecordList");
        auto* tabs = list->findChild<QTabWidget*>("Tabs");
        // Takes the letter after the first ampersand in upper case, so "(&D)" and "(&d)" count as
        // the same key. A text without one, or with one at its very end, gives a null character.
        auto keyOf = [](const QString& text) {
            const qsizetype at = text.indexOf('&');
            return at >= 0 && at + 1 < text.size() ? text[at + 1].toUpper() : QChar();
        };
        for (int tab = 0; tab < tabs->count(); ++tab) {
            // The filter's label and the close button are shared by the tabs, so their keys must
            // differ from those of the buttons on each page.
            QList<QChar> keys{keyOf(list->findChild<QLabel*>()->text()),
                              keyOf(list->findChild<QPushButton*>("Close")->text())};
            for (auto* button : tabs->widget(tab)->findChildren<QPushButton*>()) {
                keys << keyOf(button->text());
                // A screen reader would read the ampersand out, so the spoken name must not
                // contain it.
                QVERIFY2(!button->accessibleName().contains('&'),
                         qPrintable(button->accessibleName()));
            }
            // A missing key shows as a null character, and a key used twice has a count above one;
            // both fail.
            for (QChar key : keys) {
                QVERIFY2(!key.isNull() && keys.count(key) == 1,
                         qPrintable(QString(keys.constData(), keys.size())));
            }
        }
        QVERIFY(table->parentWidget()->findChild<QPushButton*>("Reload")->text().contains("F5"));
        list->activateWindow();
        QTRY_VERIFY(list->isActiveWindow());
        table->setCurrentIndex(table->model()->index(0, 0));
        MessageAnswerer answerer(QMessageBox::No);
        // A button's access key clicks it a moment later, as a mouse does.
        QTest::keyClick(table, Qt::Key_D, Qt::AltModifier);
        QTRY_COMPARE(answerer.texts.size(), 1);
        QVERIFY(answerer.texts[0].startsWith("次の行を削除しますか？"));
    }

    // A text cut short shows whole as a tooltip, over the line check's finding; the flag's
    // header says what a flag means.
    void tooltipsShowWhatIsCut() {
        WriteData(Kind::Sche1,
                  Cp932("1996, 3, 1,1996, 2, 5,頃,") + QByteArray(60, 'x') + QByteArray("\r\n"));
        nemiro::ui::OpenRecordList(folder(), [] { return nemiro::Date{1996, 3, 10}; });
        QWidget* list = Window("RecordList");
        QVERIFY(list);
        auto* tabs = list->findChild<QTabWidget*>("Tabs");
        tabs->setCurrentIndex(3);
        auto* table = tabs->currentWidget()->findChild<QTableView*>("Table");
        QCOMPARE(table->model()->headerData(7, Qt::Horizontal).toString(), "頃");
        QVERIFY(table->model()
                    ->headerData(7, Qt::Horizontal, Qt::ToolTipRole)
                    .toString()
                    .contains("おおよそ"));
        auto tipAt = [&](int column) {
            QToolTip::hideText();
            const QRect cell = table->visualRect(table->model()->index(0, column));
            QHelpEvent event(QEvent::ToolTip, cell.center(),
                             table->viewport()->mapToGlobal(cell.center()));
            QApplication::sendEvent(table->viewport(), &event);
            return QToolTip::text();
        };
        // As rich text, in lines of its own making.
        const QString problem = "期間の終了日が開始日より前です。";
        const QString tip = "<p style=\"white-space:pre\">";
        QCOMPARE(tipAt(8), tip + QString(60, 'x') + "<br>" + problem + "</p>");  // cut short
        QCOMPARE(tipAt(1), tip + problem + "</p>");
        table->setColumnWidth(8, 2000);
        QCOMPARE(tipAt(8), tip + problem + "</p>");
    }

    // A long text's tooltip in lines of about 40 full-width characters, a short one on one
    // line: never a narrow column of a few characters.
    void tooltipsWrapAtAReadableWidth_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("tip");
        QTest::addColumn<int>("lines");
        QTest::newRow("one line") << QString("1996, 2,30,ない日")
                                  << QString("日付の 1996 年 2 月 30 日 はありません。") << 1;
        const QString text =
            "総務部、営業部、開発部と関連会社の皆さんによる合同新年会の打ち合わせ。"
            "会場は駅前のホテル、時間は午後六時から。出欠は週末までに幹事へ。"
            "会費は当日受付でお支払いください。";
        QTest::newRow("three lines") << "1996, 4, 1," + text << text << 3;
    }
    void tooltipsWrapAtAReadableWidth() {
        QFETCH(QString, line);
        QFETCH(QString, tip);
        QFETCH(int, lines);
        WriteData(Kind::Sche2, Cp932(line + "\r\n"));
        QTableView* table = OpenOnSche2();
        QVERIFY(table);
        QVERIFY(QTest::qWaitForWindowExposed(table->window()));
        QToolTip::hideText();
        const QRect cell = table->visualRect(table->model()->index(0, 4));
        QHelpEvent event(QEvent::ToolTip, cell.center(),
                         table->viewport()->mapToGlobal(cell.center()));
        QApplication::sendEvent(table->viewport(), &event);
        QLabel* label = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->inherits("QTipLabel")) {
                label = qobject_cast<QLabel*>(widget);
            }
        }
        QVERIFY(label);
        QTRY_VERIFY(label->isVisible());
        const QImage shot = label->grab().toImage();
        if (const QByteArray dir = qgetenv("NEMIRO_SCREENSHOTS"); !dir.isEmpty()) {
            shot.save(QString::fromLocal8Bit(dir) + "/tooltip-" + QTest::currentDataTag() + ".png");
        }
        const QFontMetrics metrics(label->font());
        const int full = metrics.horizontalAdvance(QChar(0x3042));
        const int margins = label->contentsMargins().left() + label->contentsMargins().right() +
                            2 * label->margin() + 2 * full;
        // The whole text on its lines, as wide as they need and no wider than the limit.
        const QStringList shown =
            label->text().chopped(4).mid(int(label->text().indexOf('>')) + 1).split("<br>");
        QCOMPARE(shown.size(), lines);
        QCOMPARE(shown.join(QString()), tip.toHtmlEscaped());
        int widest = 0;
        for (const QString& line : shown) {
            widest = std::max(widest, metrics.horizontalAdvance(line));
            QVERIFY2(metrics.horizontalAdvance(line) <= 40 * full, qPrintable(line));
        }
        QVERIFY2(label->width() >= widest, qPrintable(QString::number(label->width())));
        QVERIFY2(label->width() <= widest + margins, qPrintable(QString::number(label->width())));
        QVERIFY(label->height() < (lines + 1) * metrics.lineSpacing() + margins);
        if (lines > 1) {
            QVERIFY(widest > 35 * full);
        }
    }

    // The focused table stands out from an unfocused one.
    void focusShows() {
        QTableView* table = OpenOnSche2();
        QVERIFY(table);
        QWidget* list = Window("RecordList");
        list->activateWindow();
        QTRY_VERIFY(list->isActiveWindow());
        table->setFocus();
        QTRY_VERIFY(table->hasFocus());
        // Taken once while focused and once after the focus has gone to the filter box, with
        // nothing else changed between the two pictures.
        const QImage focused = table->grab().toImage();
        list->findChild<QLineEdit*>("Filter")->setFocus();
        QTRY_VERIFY(!table->hasFocus());
        const QImage unfocused = table->grab().toImage();
        // The frame itself, not only the selection's colour.
        QVERIFY(focused.pixel(0, focused.height() / 2) !=
                unfocused.pixel(0, unfocused.height() / 2));
    }
};

QTEST_MAIN(RecordListTest)
#include "record_list_test.moc"
