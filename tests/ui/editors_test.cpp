#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "core/cp932.h"
#include "core/records.h"
#include "core/samples.h"
#include "tests/ui/data_files.h"
#include "ui/editors/record_dialog.h"
#include "ui/main_window/main_window.h"

using nemiro::Kind;

Q_DECLARE_METATYPE(nemiro::Kind)

namespace {

using nemiro::test::Cp932;
using nemiro::test::Lines;
using nemiro::test::SampleFile;

QDialog* OpenDialog(const char* name) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String(name) && widget->isVisible()) {
            return qobject_cast<QDialog*>(widget);
        }
    }
    return nullptr;
}

int CountDialogs(const char* name) {
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        count += widget->objectName() == QLatin1String(name) && widget->isVisible();
    }
    return count;
}

QString Prefix(const QString& dialogName) {
    return dialogName.chopped(QStringLiteral("Dialog").size());
}

QLineEdit* Box(QDialog* dialog, int number) {
    return dialog->findChild<QLineEdit*>(
        QStringLiteral("%1Text%2").arg(Prefix(dialog->objectName())).arg(number));
}

// Typed as the user would: Latin-1 keys as key presses, everything else as an input method
// delivers it (QTest::keyClicks cannot carry characters beyond Latin-1).
void TypeInto(QLineEdit* box, const QString& text) {
    box->setFocus();
    box->clear();
    for (QChar c : text) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7F) {
            QTest::keyClick(box, c.toLatin1());
        } else {
            QInputMethodEvent commit;
            commit.setCommitString(QString(c));
            QApplication::sendEvent(box, &commit);
        }
    }
    QCOMPARE(box->text(), text);
}

void TypeAll(QDialog* dialog, const QStringList& texts) {
    for (int i = 0; i < texts.size(); ++i) {
        TypeInto(Box(dialog, i + 1), texts[i]);
    }
}

// Answers every message box that opens while it lives, keeping its texts.
class MessageAnswerer {
public:
    MessageAnswerer() {
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts << box->text();
                icons << box->icon();
                box->done(QMessageBox::Ok);
            }
        });
        timer_.start(5);
    }
    QStringList texts;
    QList<QMessageBox::Icon> icons;

private:
    QTimer timer_;
};

QRect Twips(int left, int top, int width, int height) {
    return QRect(left / 15, top / 15, width / 15, height / 15);
}

}  // namespace

class EditorsTest : public QObject {
    Q_OBJECT

private:
    QByteArray ReadData(Kind kind) {
        QFile file(QString::fromStdString(nemiro::DataFilePath(folder(), kind).string()));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    }
    void WriteData(Kind kind, const QByteArray& bytes) {
        QFile file(QString::fromStdString(nemiro::DataFilePath(folder(), kind).string()));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }
    std::filesystem::path folder() const { return dir_->path().toStdString(); }
    QDialog* Open(Kind kind, const char* name) {
        nemiro::ui::OpenAddDialog(kind, folder());
        return OpenDialog(name);
    }
    static bool Deleted(const QPointer<QDialog>& dialog) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return dialog.isNull();
    }

    std::unique_ptr<QTemporaryDir> dir_;

private slots:
    void initTestCase() { QCOMPARE(QApplication::primaryScreen()->logicalDotsPerInch(), 96.0); }
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
    }
    void cleanup() {
        nemiro::ui::CloseRecordDialogs();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        dir_.reset();
    }

    // Boxes as "name column row": column L (short), F (flag, short, holds "頃"), R (end box,
    // after "～"), W (wide); rows from 0.
    void layout_data() {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QRect>("window");
        QTest::addColumn<QColor>("windowColour");
        QTest::addColumn<QColor>("labelColour");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<QStringList>("focus");
        QTest::addColumn<int>("buttonWidth");

        QTest::newRow("anniversaries")
            << Kind::Memorial << "MemoDialog"
            << "記念日データ編集" << QRect(225, 1170, 8670, 2640) << QColor(255, 224, 192)
            << QColor(128, 64, 0) << QStringList{"西  暦", "月", "日", "できごと"}
            << QStringList{"MemoText1 L 0", "MemoText2 L 1", "MemoText3 L 2", "MemoText4 W 3"}
            << QStringList{"MemoText1", "MemoText2", "MemoText3",
                           "Command1",  "MemoText4", "Command2"}
            << 1455;
        QTest::newRow("yearly periods")
            << Kind::Event1 << "Eve1Dialog"
            << "期間イベントデータ編集" << QRect(240, 1575, 8685, 2640) << QColor(192, 255, 192)
            << QColor(0, 128, 0) << QStringList{"月", "日", "オプション", "イベント"}
            << QStringList{"Eve1Text1 L 0", "Eve1Text3 R 0", "Eve1Text2 L 1",
                           "Eve1Text4 R 1", "Eve1Text5 F 2", "Eve1Text6 W 3"}
            << QStringList{"Eve1Text1", "Eve1Text2", "Eve1Text5", "Eve1Text6",
                           "Eve1Text3", "Eve1Text4", "Command1",  "Command2"}
            << 1455;
        QTest::newRow("yearly days")
            << Kind::Event2 << "Eve2Dialog"
            << "イベントデータ編集" << QRect(225, 1980, 8655, 2040) << QColor(192, 255, 192)
            << QColor(0, 128, 128) << QStringList{"月", "日", "イベント"}
            << QStringList{"Eve2Text1 L 0", "Eve2Text2 L 1", "Eve2Text3 W 2"}
            << QStringList{"Eve2Text1", "Eve2Text2", "Eve2Text3", "Command1", "Command2"} << 1455;
        QTest::newRow("dated periods")
            << Kind::Sche1 << "Sche1Dialog"
            << "期間スケジュール編集" << QRect(225, 2385, 8655, 3210) << QColor(192, 255, 255)
            << QColor(0, 128, 0) << QStringList{"西　暦", "月", "日", "オプション", "スケジュール"}
            << QStringList{"Sche1Text1 L 0", "Sche1Text4 R 0", "Sche1Text2 L 1", "Sche1Text5 R 1",
                           "Sche1Text3 L 2", "Sche1Text6 R 2", "Sche1Text7 F 3", "Sche1Text8 W 4"}
            << QStringList{"Sche1Text1", "Sche1Text2", "Sche1Text3", "Sche1Text7", "Sche1Text4",
                           "Sche1Text5", "Sche1Text6", "Sche1Text8", "Command1",   "Command2"}
            << 1335;
        QTest::newRow("dated days")
            << Kind::Sche2 << "Sche2Dialog"
            << "スケジュール編集" << QRect(240, 2790, 8655, 2640) << QColor(192, 255, 255)
            << QColor(0, 128, 128) << QStringList{"西　暦", "月", "日", "スケジュール"}
            << QStringList{"Sche2Text1 L 0", "Sche2Text2 L 1", "Sche2Text3 L 2", "Sche2Text4 W 3"}
            << QStringList{"Sche2Text1", "Sche2Text2", "Sche2Text3",
                           "Sche2Text4", "Command1",   "Command2"}
            << 1455;
    }
    void layout() {
        QFETCH(Kind, kind);
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(QRect, window);
        QFETCH(QColor, windowColour);
        QFETCH(QColor, labelColour);
        QFETCH(QStringList, labels);
        QFETCH(QStringList, boxes);
        QFETCH(QStringList, focus);
        QFETCH(int, buttonWidth);
        static constexpr int kRowTops[] = {240, 840, 1440, 2040, 2640};

        QDialog* dialog = Open(kind, name.toLatin1().constData());
        QVERIFY(dialog);
        QVERIFY(!dialog->parent());
        QVERIFY(!dialog->isModal());
        QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
        QVERIFY(!dialog->testAttribute(Qt::WA_SetFont));
        QCOMPARE(dialog->windowTitle(), caption);
        QCOMPARE(dialog->pos(), Twips(window.x(), window.y(), 0, 0).topLeft());
        QCOMPARE(dialog->size(), Twips(0, 0, window.width(), window.height()).size());
        QCOMPARE(dialog->palette().color(QPalette::Window), windowColour);

        int tildes = 0;
        for (const QString& spec : boxes) {
            const QStringList parts = spec.split(' ');
            const QString column = parts[1];
            const int row = parts[2].toInt();
            auto* box = dialog->findChild<QLineEdit*>(parts[0]);
            QVERIFY2(box, qPrintable(parts[0]));
            const int left = column == "R" ? 4440 : 1920;
            const int width = column == "W" ? 6495 : 1215;
            QCOMPARE(box->geometry(), Twips(left, kRowTops[row], width, 405));
            QCOMPARE(box->accessibleName(), (column == "R" ? "～" : "") + labels[row]);
            QCOMPARE(box->text(), column == "F" ? "頃" : "");
            QVERIFY(!box->testAttribute(Qt::WA_SetPalette));
            tildes += column == "R";
        }
        QCOMPARE(dialog->findChildren<QLineEdit*>().size(), boxes.size());

        for (int row = 0; row < labels.size(); ++row) {
            auto* label = dialog->findChild<QLabel*>(QStringLiteral("Label%1").arg(row + 1));
            QVERIFY(label);
            QCOMPARE(label->text(), labels[row]);
            QCOMPARE(label->geometry(), Twips(240, kRowTops[row], 1455, 375));
            QCOMPARE(label->alignment(), Qt::AlignCenter);
            QCOMPARE(label->palette().color(QPalette::WindowText), QColor(Qt::white));
            QCOMPARE(label->palette().color(QPalette::Window), labelColour);
            QVERIFY(label->autoFillBackground());
        }
        for (int row = 0; row < tildes; ++row) {
            auto* label =
                dialog->findChild<QLabel*>(QStringLiteral("Label%1").arg(labels.size() + row + 1));
            QVERIFY(label);
            QCOMPARE(label->text(), "～");
            QCOMPARE(label->geometry(), Twips(3360, kRowTops[row], 855, 375));
            QCOMPARE(label->alignment(), Qt::AlignCenter);
            QVERIFY(!label->autoFillBackground());
        }
        QCOMPARE(dialog->findChildren<QLabel*>().size(), labels.size() + tildes);

        auto* ok = dialog->findChild<QPushButton*>("Command1");
        auto* cancel = dialog->findChild<QPushButton*>("Command2");
        QVERIFY(ok && cancel);
        QCOMPARE(ok->text(), "Ｏ Ｋ");
        QCOMPARE(cancel->text(), "キャンセル");
        QCOMPARE(ok->accessibleName(), "Ｏ Ｋ");
        QCOMPARE(cancel->accessibleName(), "キャンセル");
        QCOMPARE(ok->geometry(), Twips(6840, 240, buttonWidth, 375));
        QCOMPARE(cancel->geometry(), Twips(6840, 840, buttonWidth, 375));
        QVERIFY(ok->isDefault());
        QVERIFY(!cancel->isDefault());

        QVERIFY(QTest::qWaitForWindowActive(dialog));
        for (const QString& expected : focus + QStringList{focus.front()}) {
            QTRY_VERIFY(QApplication::focusWidget());
            QCOMPARE(QApplication::focusWidget()->objectName(), expected);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
    }

    void save_data() {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<bool>("byEnter");  // else by clicking Command1
        QTest::addColumn<QByteArray>("after");

        QTest::newRow("empty file gives one line")
            << Kind::Memorial << QByteArray() << QStringList{"1945", "8", "15", "終戦記念日"}
            << true << Lines({"1945, 8,15,終戦記念日"});
        QTest::newRow("sample file with empty flags, new record sixth")
            << Kind::Event1 << SampleFile(Kind::Event1)
            << QStringList{"4", "1", "4", "30", "頃", "春"} << false
            << Lines({"12, 5, 3,25,頃,ほぼ冬の期間", " 3,10, 6,20,,一番好きな季節",
                      " 6, 1, 9,30,頃,結構あつい頃",
                      " 8, 7, 8, 9,,新潟祭り（９日：信濃川花火大会）",
                      " 9, 1,12,31,頃,読書に励もう", " 4, 1, 4,30,頃,春"});
        QTest::newRow("hand-written line canonicalised")
            << Kind::Memorial << Lines({"1945,8,15,終戦記念日"})
            << QStringList{"1964", "6", "16", "新潟地震発生"} << true
            << Lines({"1945, 8,15,終戦記念日", "1964, 6,16,新潟地震発生"});
        QTest::newRow("short year, negative day, month outside the calendar")
            << Kind::Sche2 << QByteArray() << QStringList{"96", "13", "-3", "x"} << false
            << Lines({" 96,13,-3,x"});
        QTest::newRow("cleared flag and empty text")
            << Kind::Event1 << QByteArray() << QStringList{"1", "2", "3", "4", "", ""} << true
            << Lines({" 1, 2, 3, 4,,"});
        QTest::newRow("leading blanks kept on the new line")
            << Kind::Event2 << Lines({" 1,11,  鏡開き"}) << QStringList{"4", "8", " 　花祭り"}
            << true << Lines({" 1,11,鏡開き", " 4, 8, 　花祭り"});
        QTest::newRow("full-width digits, signs and blanks")
            << Kind::Sche1 << QByteArray()
            << QStringList{"１９９６", "＋１", "　５ ", "－９９９", "-9", "99", "頃", "研修"}
            << true << Lines({"1996, 1, 5,-999,-9,99,頃,研修"});
        QTest::newRow("full-width commas stay one field")
            << Kind::Sche2 << QByteArray()
            << QStringList{"1996", "1", "5", "総務部、営業部合同新年会"} << false
            << Lines({"1996, 1, 5,総務部、営業部合同新年会"});
        QTest::newRow("minus sign an input method types in a number")
            << Kind::Sche2 << QByteArray() << QStringList{"1996", "1", "−３", "x"} << false
            << Lines({"1996, 1,-3,x"});
        QTest::newRow("look-alikes an input method types")
            << Kind::Sche2 << QByteArray() << QStringList{"1996", "1", "5", "9時〜10時−"} << true
            << Lines({"1996, 1, 5,9時～10時－"});
        QTest::newRow("lines that are not records kept byte for byte")
            << Kind::Event2
            << QByteArray("memo: not a record\r\n\r\n 1,x,y\r\n" + Cp932("12,14,赤穂浪士討ち入り") +
                          "\r\n\xff\xfe\r\n")
            << QStringList{"11", "27", "感謝祭"} << true
            << QByteArray("memo: not a record\r\n\r\n 1,x,y\r\n" + Cp932("12,14,赤穂浪士討ち入り") +
                          "\r\n\xff\xfe\r\n" + Cp932("11,27,感謝祭") + "\r\n");
    }
    void save() {
        QFETCH(Kind, kind);
        QFETCH(QByteArray, before);
        QFETCH(QStringList, typed);
        QFETCH(bool, byEnter);
        QFETCH(QByteArray, after);
        static const char* const kNames[] = {"MemoDialog", "Eve1Dialog", "Eve2Dialog",
                                             "Sche1Dialog", "Sche2Dialog"};

        WriteData(kind, before);
        QPointer<QDialog> dialog = Open(kind, kNames[static_cast<int>(kind)]);
        QVERIFY(dialog);
        TypeAll(dialog, typed);
        MessageAnswerer answerer;
        if (byEnter) {
            QTest::keyClick(Box(dialog, 1), Qt::Key_Return);
        } else {
            QTest::mouseClick(dialog->findChild<QPushButton*>("Command1"), Qt::LeftButton);
        }
        QCOMPARE(answerer.texts, QStringList());
        QCOMPARE(ReadData(kind), after);
        QVERIFY(Deleted(dialog));
    }

    void enterInAnyBoxSaves() {
        WriteData(Kind::Sche1, QByteArray());
        const QStringList typed{"1996", "1", "14", "1996", "3", "14", "", "ピアノリサイタル前売"};
        for (int box = 1; box <= typed.size(); ++box) {
            QPointer<QDialog> dialog = Open(Kind::Sche1, "Sche1Dialog");
            TypeAll(dialog, typed);
            QTest::keyClick(Box(dialog, box), Qt::Key_Enter);  // the keypad's Enter
            QVERIFY2(Deleted(dialog), qPrintable(QString::number(box)));
        }
        QCOMPARE(ReadData(Kind::Sche1),
                 Lines(QStringList(8, "1996, 1,14,1996, 3,14,,ピアノリサイタル前売")));
    }

    void refusal_data() {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<int>("failing");
        QTest::addColumn<QString>("message");

        const QStringList anniversary{"1945", "8", "15", "終戦記念日"};
        auto with = [](QStringList texts, int box, const QString& text) {
            texts[box - 1] = text;
            return texts;
        };
        QTest::newRow("empty year") << Kind::Memorial << with(anniversary, 1, "") << 1
                                    << "「西  暦」が入力されていません。数字を入力してください。";
        QTest::newRow("decimal month") << Kind::Memorial << with(anniversary, 2, "1.5") << 2
                                       << "「月」には整数を数字で入力してください（例：12、-3）。";
        QTest::newRow("letter in the day")
            << Kind::Memorial << with(anniversary, 3, "12a") << 3
            << "「日」には整数を数字で入力してください（例：12、-3）。";
        QTest::newRow("five-digit year")
            << Kind::Memorial << with(anniversary, 1, "10000") << 1
            << "「西  暦」には -999 から 9999 までの数を入力してください。";
        QTest::newRow("year below -999")
            << Kind::Sche2 << QStringList{"-1000", "1", "1", "a"} << 1
            << "「西　暦」には -999 から 9999 までの数を入力してください。";
        QTest::newRow("three-digit end month")
            << Kind::Event1 << QStringList{"1", "1", "100", "1", "頃", "a"} << 3
            << "「～月」には -9 から 99 までの数を入力してください。";
        QTest::newRow("day below -9")
            << Kind::Sche1 << QStringList{"1996", "1", "1", "1996", "1", "-10", "", "a"} << 6
            << "「～日」には -9 から 99 までの数を入力してください。";
        QTest::newRow("comma in the text")
            << Kind::Memorial << with(anniversary, 4, "a,b") << 4
            << "「できごと」に半角のカンマ「,"
               "」は使えません。全角の「，」や「、」に置き換えてください。";
        QTest::newRow("comma in the flag")
            << Kind::Event1 << QStringList{"1", "1", "2", "2", "頃,", "a"} << 5
            << "「オプション」に半角のカンマ「,"
               "」は使えません。全角の「，」や「、」に置き換えてください。";
        QTest::newRow("quoted text") << Kind::Event2 << QStringList{"1", "1", " \"花祭り\""} << 3
                                     << "「イベント」の先頭と末尾を両方とも半角の「\"」にすると、そ"
                                        "の「\"」が保存されません。"
                                        "どちらかを外すか、全角の「＂」に置き換えてください。";
        QTest::newRow("quoted flag")
            << Kind::Sche1 << QStringList{"1996", "1", "1", "1996", "1", "2", "\"頃\"", "a"} << 7
            << "「オプション」の先頭と末尾を両方とも半角の「\"」にすると、その「\"」が保存されませ"
               "ん。"
               "どちらかを外すか、全角の「＂」に置き換えてください。";
        QTest::newRow("character without a CP932 form")
            << Kind::Sche2 << QStringList{"1996", "1", "1", "寿司🍣"} << 4
            << "「スケジュール」には保存できない文字「🍣」（U+1F363）が含まれています。"
               "別の文字に置き換えてください。";
        // The system's converter drops tag characters without an error.
        QTest::newRow("tag character in the text")
            << Kind::Sche2 << QStringList{"1996", "1", "1", "寿司\U000E0041"} << 4
            << "「スケジュール」には保存できない文字「\U000E0041」（U+E0041）が含まれています。"
               "別の文字に置き換えてください。";
        QTest::newRow("tag character in the flag")
            << Kind::Event1 << QStringList{"1", "1", "2", "2", "頃\U000E007F", "a"} << 5
            << "「オプション」には保存できない文字「\U000E007F」（U+E007F）が含まれています。"
               "別の文字に置き換えてください。";
        QTest::newRow("quoted text hidden by a tag character")
            << Kind::Event2 << QStringList{"1", "1", "\"a\"\U000E0001"} << 3
            << "「イベント」には保存できない文字「\U000E0001」（U+E0001）が含まれています。"
               "別の文字に置き換えてください。";
        QTest::newRow("line break")
            << Kind::Event2 << QStringList{"1", "1", "a\nb"} << 3
            << "「イベント」に改行などの制御文字は使えません。取り除いてください。";
    }
    void refusal() {
        QFETCH(Kind, kind);
        QFETCH(QStringList, typed);
        QFETCH(int, failing);
        QFETCH(QString, message);
        static const char* const kNames[] = {"MemoDialog", "Eve1Dialog", "Eve2Dialog",
                                             "Sche1Dialog", "Sche2Dialog"};

        const QByteArray before =
            SampleFile(kind) + "hand-written, kept\r\n" + Cp932("1945,8,15,終戦記念日");
        WriteData(kind, before);
        QDialog* dialog = Open(kind, kNames[static_cast<int>(kind)]);
        QVERIFY(dialog);
        for (int i = 0; i < typed.size(); ++i) {
            if (typed[i].contains('\n')) {
                Box(dialog, i + 1)->setText(typed[i]);  // as pasted; no key types a line break
            } else {
                TypeInto(Box(dialog, i + 1), typed[i]);
            }
        }
        MessageAnswerer answerer;
        QTest::mouseClick(dialog->findChild<QPushButton*>("Command1"), Qt::LeftButton);
        QCOMPARE(answerer.texts, QStringList{message});
        QCOMPARE(answerer.icons.front(), QMessageBox::Warning);
        QCOMPARE(ReadData(kind), before);
        QCOMPARE(OpenDialog(kNames[static_cast<int>(kind)]), dialog);
        for (int i = 0; i < typed.size(); ++i) {
            QCOMPARE(Box(dialog, i + 1)->text(), typed[i]);
        }
        QCOMPARE(dialog->focusWidget(), Box(dialog, failing));
    }

    void closingWithoutSaving_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancel") << "Cancel";
        QTest::newRow("Escape") << "Escape";
        QTest::newRow("frame close") << "frame";
    }
    void closingWithoutSaving() {
        QFETCH(QString, how);
        const QByteArray before = SampleFile(Kind::Event1) + "hand-written, kept\r\n";
        WriteData(Kind::Event1, before);
        const QStringList files = QDir(dir_->path()).entryList(QDir::Files);

        QPointer<QDialog> dialog = Open(Kind::Event1, "Eve1Dialog");
        TypeAll(dialog, {"4", "1", "4", "30", "頃", "春"});
        if (how == "Cancel") {
            QTest::mouseClick(dialog->findChild<QPushButton*>("Command2"), Qt::LeftButton);
        } else if (how == "Escape") {
            QTest::keyClick(Box(dialog, 6), Qt::Key_Escape);
        } else {
            dialog->close();
        }
        QVERIFY(Deleted(dialog));
        QCOMPARE(ReadData(Kind::Event1), before);
        QCOMPARE(QDir(dir_->path()).entryList(QDir::Files), files);
    }

    void oneDialogPerKind() {
        QDialog* memo = Open(Kind::Memorial, "MemoDialog");
        QDialog* sche1 = Open(Kind::Sche1, "Sche1Dialog");
        QVERIFY(memo && sche1);
        TypeInto(Box(memo, 4), "途中まで");
        Box(sche1, 7)->clear();

        QCOMPARE(Open(Kind::Memorial, "MemoDialog"), memo);
        QCOMPARE(Open(Kind::Sche1, "Sche1Dialog"), sche1);
        QCOMPARE(CountDialogs("MemoDialog"), 1);
        QCOMPARE(CountDialogs("Sche1Dialog"), 1);
        QCOMPARE(Box(memo, 4)->text(), "途中まで");
        QCOMPARE(Box(sche1, 7)->text(), "");

        // A closed dialog keeps nothing: the next one starts afresh.
        QPointer<QDialog> closed = sche1;
        sche1->close();
        QDialog* fresh = Open(Kind::Sche1, "Sche1Dialog");
        QVERIFY(fresh && fresh != closed);
        QCOMPARE(Box(fresh, 7)->text(), "頃");
        QCOMPARE(CountDialogs("Sche1Dialog"), 1);
    }

    void closeAllDropsInput() {
        static const char* const kNames[] = {"MemoDialog", "Eve1Dialog", "Eve2Dialog",
                                             "Sche1Dialog", "Sche2Dialog"};
        QList<QPointer<QDialog>> dialogs;
        for (Kind kind : nemiro::kAllKinds) {
            WriteData(kind, SampleFile(kind));
            QDialog* dialog = Open(kind, kNames[static_cast<int>(kind)]);
            QVERIFY(dialog);
            for (QLineEdit* box : dialog->findChildren<QLineEdit*>()) {
                TypeInto(box, "1");
            }
            dialogs << dialog;
        }
        nemiro::ui::CloseRecordDialogs();
        for (const QPointer<QDialog>& dialog : dialogs) {
            QVERIFY(Deleted(dialog));
        }
        for (Kind kind : nemiro::kAllKinds) {
            QCOMPARE(ReadData(kind), SampleFile(kind));
        }
    }

    // The program ends with its last window: an open dialog keeps it running after another
    // window (the main window) closes, and it can still save.
    void dialogOutlivesOtherWindows() {
        auto* other = new QWidget;
        other->setAttribute(Qt::WA_DeleteOnClose);
        other->show();
        QVERIFY(QTest::qWaitForWindowActive(other));
        QPointer<QDialog> dialog = Open(Kind::Event2, "Eve2Dialog");
        QVERIFY(dialog);
        WriteData(Kind::Event2, QByteArray());

        int lastClosedCount = 0;
        bool dialogOpenWhenLastClosed = false;
        connect(qApp, &QGuiApplication::lastWindowClosed, this, [&] {
            ++lastClosedCount;
            dialogOpenWhenLastClosed = dialog && dialog->isVisible();
        });
        QTimer::singleShot(0, other, [&, other] {
            other->close();
            QTimer::singleShot(0, dialog, [&] {
                TypeAll(dialog, {"1", "11", "鏡開き"});
                QTest::keyClick(Box(dialog, 3), Qt::Key_Return);
            });
        });
        QTimer guard;
        connect(&guard, &QTimer::timeout, this, [] { QCoreApplication::exit(1); });
        guard.start(10000);
        QCOMPARE(QApplication::exec(), 0);
        disconnect(qApp, &QGuiApplication::lastWindowClosed, this, nullptr);
        QCOMPARE(lastClosedCount, 1);
        QVERIFY(!dialogOpenWhenLastClosed);
        QVERIFY(Deleted(dialog));
        QCOMPARE(ReadData(Kind::Event2), Lines({" 1,11,鏡開き"}));
    }

    // The dialog writes nothing itself: OK hands the checked record to the one who opened it,
    // and the dialog stays open with its input for as long as the opener refuses it.
    void handsTheRecordToItsOpener() {
        std::vector<nemiro::Record> taken;
        bool saved = false;
        QWidget* over = nullptr;
        nemiro::ui::OpenRecordDialog(Kind::Sche1,
                                     [&](const nemiro::Record& record, QWidget* dialog) {
                                         taken.push_back(record);
                                         over = dialog;
                                         return saved;
                                     });
        QPointer<QDialog> dialog = OpenDialog("Sche1Dialog");
        QVERIFY(dialog);
        TypeAll(dialog, {"1996", "1", "5", "1996", "1", "7", "頃", "研修"});
        auto* ok = dialog->findChild<QPushButton*>("Command1");
        QTest::mouseClick(ok, Qt::LeftButton);
        const nemiro::Record expected = nemiro::DatedPeriod{
            1996, 1, 5, 1996, 1, 7, Cp932("頃").toStdString(), Cp932("研修").toStdString()};
        QCOMPARE(taken.size(), size_t(1));
        QVERIFY(taken.front() == expected);
        QCOMPARE(over, dialog.data());
        QVERIFY(dialog->isVisible());
        QCOMPARE(Box(dialog, 8)->text(), "研修");

        saved = true;
        QTest::mouseClick(ok, Qt::LeftButton);
        QCOMPARE(taken.size(), size_t(2));
        QVERIFY(Deleted(dialog));
        QCOMPARE(QDir(dir_->path()).entryList(QDir::Files), QStringList());
    }

    void saveFailureKeepsDialogOpen() {
        QVERIFY(QDir(dir_->path()).mkdir("EVENT2.DAT"));  // neither readable nor replaceable
        QDialog* dialog = Open(Kind::Event2, "Eve2Dialog");
        TypeAll(dialog, {"1", "11", "鏡開き"});
        MessageAnswerer answerer;
        QTest::keyClick(Box(dialog, 3), Qt::Key_Return);
        QCOMPARE(answerer.texts.size(), 1);
        QVERIFY2(answerer.texts.front().contains("EVENT2.DAT"), qPrintable(answerer.texts.front()));
        QCOMPARE(OpenDialog("Eve2Dialog"), dialog);
        QCOMPARE(Box(dialog, 3)->text(), "鏡開き");
        QVERIFY(QFileInfo(dir_->path() + "/EVENT2.DAT").isDir());
        QCOMPARE(QDir(dir_->path()).entryList(QDir::Files), QStringList());
    }
};

QTEST_MAIN(EditorsTest)
#include "editors_test.moc"
