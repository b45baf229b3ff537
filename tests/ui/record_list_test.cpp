#include "ui/list/record_list.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "core/cp932.h"
#include "core/records.h"
#include "ui/editors/record_dialog.h"

using nemiro::Kind;
using nemiro::ui::RecordListModel;
using nemiro::ui::RecordListProxy;

namespace {

QByteArray Cp932(const QString& text) {
    const std::string bytes = nemiro::EncodeCp932(text.toStdString()).bytes;
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// A record, one that the line check finds wrong, a line that is not a record with bytes that
// are not CP932, records out of date order, and a last line without a line end.
const QByteArray kSche2 = Cp932("1996, 4, 1,辞令交付\r\n") + Cp932("1996, 2,30,ない日\r\n") +
                          QByteArray("memo \xff\r\n") + Cp932("1995,10, 7,ゴルフコンペ\r\n") +
                          Cp932("1996, 1, 5,総務部、営業部合同新年会");

QWidget* Window(const char* name) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String(name) && widget->isVisible()) {
            return widget;
        }
    }
    return nullptr;
}

// Answers every message box that opens while it lives with `answer`, keeping its text and
// its default button.
class MessageAnswerer {
public:
    explicit MessageAnswerer(QMessageBox::StandardButton answer = QMessageBox::Ok) {
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this, answer] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts << box->text();
                defaults << box->standardButton(box->defaultButton());
                box->done(answer);
            }
        });
        timer_.start(5);
    }
    QStringList texts;
    QList<QMessageBox::StandardButton> defaults;

private:
    QTimer timer_;
};

}  // namespace

class RecordListTest : public QObject {
    Q_OBJECT

private:
    std::filesystem::path folder() const { return dir_->path().toStdString(); }
    QByteArray ReadData(Kind kind) const {
        QFile file(QString::fromStdString(nemiro::DataFilePath(folder(), kind).string()));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    }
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
        return tabs->currentWidget()->findChild<QTableView*>("Table");
    }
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
        for (Kind kind : nemiro::kAllKinds) {
            WriteData(kind, QByteArray());
        }
        WriteData(Kind::Sche2, kSche2);
    }
    void cleanup() {
        nemiro::ui::CloseRecordDialogs();
        QApplication::closeAllWindows();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        dir_.reset();
    }

    void modelPassesTheTester() {
        RecordListModel model(Kind::Sche2);
        RecordListProxy proxy(&model);
        QAbstractItemModelTester modelTester(
            &model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester proxyTester(
            &proxy, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(!model.Load(folder()));
        QCOMPARE(model.rowCount(), 5);
        QCOMPARE(model.columnCount(), 5);
        proxy.sort(1);
        proxy.SetFilter("コンペ");
        QCOMPARE(proxy.rowCount(), 1);
        QVERIFY(!model.Load(folder()));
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
        QCOMPARE(model.index(1, 2).data(Qt::AccessibleDescriptionRole).toString(),
                 "日付の 1996 年 2 月 30 日 はありません。");
        QVERIFY(model.index(1, 0).data(Qt::BackgroundRole).isValid());
        QVERIFY(!model.index(0, 0).data(Qt::BackgroundRole).isValid());
        // A line that is not a record: its decoded text, greyed, and no fields.
        QCOMPARE(model.index(2, 4).data().toString(), "memo \uFFFD");
        QCOMPARE(model.index(2, 1).data().toString(), QString());
        QCOMPARE(model.index(2, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(128, 128, 128));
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
        QCOMPARE(window->focusWidget(), table);
        QCOMPARE(table->currentIndex().row(), 0);
        QCOMPARE(table->accessibleName(), "記念日データの一覧");
        // Opening again brings the same window.
        nemiro::ui::OpenRecordList(folder(), [] { return nemiro::Date{1996, 3, 10}; });
        QCOMPARE(Window("RecordList"), window);
        // Past schedules only on the dated tabs.
        QVERIFY(!tabs->widget(0)->findChild<QPushButton*>("RemovePast"));
        QVERIFY(tabs->widget(3)->findChild<QPushButton*>("RemovePast"));
    }

    void filterAndSort() {
        QTableView* table = OpenOnSche2();
        QVERIFY(table);
        QCOMPARE(Column(table, 0), (QStringList{"1", "2", "3", "4", "5"}));
        // By the date key whichever date column is clicked; the line that is no record last.
        table->sortByColumn(2, Qt::AscendingOrder);
        QCOMPARE(Column(table, 0), (QStringList{"4", "5", "2", "1", "3"}));
        table->sortByColumn(3, Qt::DescendingOrder);
        QCOMPARE(Column(table, 0), (QStringList{"3", "1", "2", "5", "4"}));
        Window("RecordList")->findChild<QLineEdit*>("Filter")->setText("営業部");
        QCOMPARE(Column(table, 0), (QStringList{"5"}));
        // What is left is current and selected: Enter and Delete act on what shows.
        QCOMPARE(table->selectionModel()->selectedRows(),
                 QModelIndexList{table->model()->index(0, 0)});
        QCOMPARE(table->currentIndex().row(), 0);
    }

    void correctReusesTheDialogsRefusals() {
        // An add dialog of the same kind with input in it stays as it is.
        nemiro::ui::OpenRecordDialog(Kind::Sche2, folder());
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

        month->setText("123");
        {
            MessageAnswerer answerer;
            QTest::mouseClick(dialog->findChild<QPushButton*>("Command1"), Qt::LeftButton);
            QCOMPARE(answerer.texts,
                     QStringList{"「月」には -9 から 99 までの数を入力してください。"});
        }
        QCOMPARE(ReadData(Kind::Sche2), kSche2);
        QVERIFY(dialog->isVisible());

        month->setText("11");
        dialog->findChild<QLineEdit*>("Sche2Text4")->setText("ゴルフ大会");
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
            QCOMPARE(answerer.defaults, QList{QMessageBox::No});
        }
        QCOMPARE(ReadData(Kind::Sche2), kSche2);

        table->selectionModel()->select(table->model()->index(2, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
        {
            MessageAnswerer answerer(QMessageBox::Yes);
            QTest::mouseClick(table->parentWidget()->findChild<QPushButton*>("Delete"),
                              Qt::LeftButton);
            QCOMPARE(answerer.texts, QStringList{"選んだ 2 行を削除しますか？"});
        }
        QCOMPARE(ReadData(Kind::Sche2), Cp932("1996, 2,30,ない日\r\n") +
                                            Cp932("1995,10, 7,ゴルフコンペ\r\n") +
                                            Cp932("1996, 1, 5,総務部、営業部合同新年会"));
        QCOMPARE(table->model()->rowCount(), 3);
    }

    void removePastSchedulesGivesTheCount() {
        QTableView* table = OpenOnSche2();
        QVERIFY(table);
        MessageAnswerer answerer(QMessageBox::Yes);
        QTest::mouseClick(table->parentWidget()->findChild<QPushButton*>("RemovePast"),
                          Qt::LeftButton);
        QCOMPARE(answerer.texts,
                 QStringList{
                     "今日（1996年3月10日）より前に終わった予定が 3 件あります。削除しますか？"});
        QCOMPARE(ReadData(Kind::Sche2),
                 Cp932("1996, 4, 1,辞令交付\r\n") + QByteArray("memo \xff\r\n"));
    }

    void aFileChangedOutsideIsNotWritten() {
        QTableView* table = OpenOnSche2();
        QVERIFY(table);
        const QByteArray handEdited =
            Cp932("1996, 4, 2,辞令交付（変更）\r\n") + kSche2.mid(kSche2.indexOf('\n') + 1);
        WriteData(Kind::Sche2, handEdited);
        table->setCurrentIndex(table->model()->index(0, 0));
        MessageAnswerer answerer(QMessageBox::Yes);
        QTest::mouseClick(table->parentWidget()->findChild<QPushButton*>("Delete"), Qt::LeftButton);
        QCOMPARE(answerer.texts.size(), 2);
        QVERIFY2(answerer.texts[1].contains("ほかで変更された"), qPrintable(answerer.texts[1]));
        QCOMPARE(ReadData(Kind::Sche2), handEdited);
        QCOMPARE(table->model()->index(0, 4).data().toString(), "辞令交付（変更）");
    }
};

QTEST_MAIN(RecordListTest)
#include "record_list_test.moc"
