#include "ui/calendar/calendar_window.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolTip>
#include <QtTest>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <tuple>

#include "core/append.h"
#include "core/cp932.h"
#include "core/samples.h"
#include "tests/ui/data_files.h"
#include "tests/ui/widget_support.h"
#include "ui/common.h"
#include "ui/main_window/main_window.h"

using nemiro::Date;
using nemiro::Kind;
using nemiro::Occurrence;
using nemiro::ui::CalendarWindow;
using nemiro::ui::WeekLayout;

Q_DECLARE_METATYPE(nemiro::Date)
Q_DECLARE_METATYPE(Qt::Key)
Q_DECLARE_METATYPE(QMargins)

namespace {

using nemiro::test::Cp932;
using nemiro::test::Lines;
using nemiro::test::SampleFile;

namespace chr = std::chrono;

void Write(const QString& file, const QByteArray& bytes) {
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(bytes);
}

QByteArray Read(const QString& file) {
    QFile in(file);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

QWidget* TopLevel(const char* name) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String(name) && widget->isVisible()) {
            return widget;
        }
    }
    return nullptr;
}

int CountTopLevels(const char* name) {
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        count += widget->objectName() == QLatin1String(name) && widget->isVisible();
    }
    return count;
}

void TypeInto(QLineEdit* box, const QString& text) {
    box->clear();
    for (QChar c : text) {
        QInputMethodEvent commit;
        commit.setCommitString(QString(c));
        QApplication::sendEvent(box, &commit);
    }
}

Occurrence Period(Date start, Date end) {
    Occurrence occurrence{Kind::Sche1, 1, nemiro::DatedPeriod{}, "p", "", start, end, {}};
    return occurrence;
}

Occurrence Single(Date day) {
    return {Kind::Sche2, 1, nemiro::DatedDay{}, "s", "", day, day, {}};
}

Date AddDays(Date date, int days) {
    return nemiro::ui::AddDays(date, days);
}

chr::sys_days ToSys(Date date) {
    return chr::sys_days(chr::year(date.year) / chr::month(unsigned(date.month)) /
                         chr::day(unsigned(date.day)));
}

// A row's segments as (occurrence, first column, last column, lane).
std::vector<std::tuple<size_t, int, int, int>> Segments(const WeekLayout& week) {
    std::vector<std::tuple<size_t, int, int, int>> segments;
    for (const WeekLayout::Segment& s : week.segments) {
        segments.emplace_back(s.occurrence, s.firstColumn, s.lastColumn, s.lane);
    }
    return segments;
}

}  // namespace

class CalendarWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        QVERIFY(dir_.isValid());
        folder_ = dir_.path().toStdString();
        for (Kind kind : nemiro::kAllKinds) {
            Write(File(kind), SampleFile(kind));
        }
    }

    void cleanup() {
        QApplication::closeAllWindows();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (Kind kind : nemiro::kAllKinds) {
            QFile::remove(File(kind));
        }
    }

    // Every month of four centuries against std::chrono.
    void gridStartsOnTheSundayOfTheFirstWeek() {
        for (int year = 1900; year <= 2300; ++year) {
            for (int month = 1; month <= 12; ++month) {
                const Date first = nemiro::ui::GridFirstDay({year, month, 17});
                const chr::sys_days days{chr::year(first.year) / first.month / first.day};
                const chr::sys_days firstOfMonth{chr::year(year) / month / 1};
                QCOMPARE(chr::weekday(days), chr::Sunday);
                QVERIFY(days <= firstOfMonth && firstOfMonth - days < chr::days(7));
            }
        }
    }

    void addMonths_data() {
        QTest::addColumn<Date>("from");
        QTest::addColumn<int>("months");
        QTest::addColumn<Date>("expected");
        QTest::newRow("into the next year") << Date{2026, 12, 20} << 1 << Date{2027, 1, 20};
        QTest::newRow("into the previous year") << Date{2027, 1, 5} << -1 << Date{2026, 12, 5};
        QTest::newRow("31 January to a common February")
            << Date{2027, 1, 31} << 1 << Date{2027, 2, 28};
        QTest::newRow("31 January to a leap February")
            << Date{2028, 1, 31} << 1 << Date{2028, 2, 29};
        QTest::newRow("31 May back to April") << Date{2026, 5, 31} << -1 << Date{2026, 4, 30};
        QTest::newRow("thirteen back") << Date{2026, 1, 15} << -13 << Date{2024, 12, 15};
    }
    void addMonths() {
        QFETCH(Date, from);
        QFETCH(int, months);
        QFETCH(Date, expected);
        QCOMPARE(nemiro::ui::AddMonths(from, months), expected);
    }

    // The grid of December 2026 starts on Sunday 29 November.
    void periodsAreBarsPerWeekWithTheirTextOnTheFirstDay() {
        const Date first{2026, 11, 29};
        // Friday 4 to Tuesday 8 December: two rows, text in each.
        const std::vector<Occurrence> list = {Period({2026, 12, 4}, {2026, 12, 8}),
                                              Single({2026, 12, 5}), Single({2026, 12, 7})};
        const auto weeks = nemiro::ui::LayOutWeeks(list, first, 4);
        QCOMPARE(weeks[0].segments.size(), size_t(2));
        const WeekLayout::Segment bar = weeks[0].segments[0];
        QCOMPARE(bar.occurrence, size_t(0));
        QCOMPARE(bar.firstColumn, 5);
        QCOMPARE(bar.lastColumn, 6);
        QCOMPARE(bar.lane, 0);
        // The single day on the bar's Saturday goes below it.
        QCOMPARE(weeks[0].segments[1].lane, 1);
        QCOMPARE(weeks[1].segments.size(), size_t(2));
        QCOMPARE(weeks[1].segments[0].firstColumn, 0);
        QCOMPARE(weeks[1].segments[0].lastColumn, 2);
        for (const WeekLayout& week : weeks) {
            for (int hidden : week.hidden) {
                QCOMPARE(hidden, 0);
            }
        }
    }

    // Two lines a cell: a day with five gives one line and "ほか 4 件". The second bar's lane
    // is that day's "ほか" line: the bar is left out of the whole row, not cut there (a bar cut
    // short reads as a period that ended), and every day it covers counts it.
    void aFullDayShowsHowManyMore() {
        const Date first{2026, 11, 29};
        std::vector<Occurrence> list = {Period({2026, 11, 30}, {2026, 12, 4}),
                                        Period({2026, 11, 30}, {2026, 12, 4})};
        for (int i = 0; i < 3; ++i) {
            list.push_back(Single({2026, 12, 2}));
        }
        const auto weeks = nemiro::ui::LayOutWeeks(list, first, 2);
        QCOMPARE(weeks[0].hidden, (std::array<int, 7>{0, 1, 1, 4, 1, 1, 0}));
        QCOMPARE(Segments(weeks[0]),
                 (std::vector<std::tuple<size_t, int, int, int>>{{0, 1, 5, 0}}));
        QCOMPARE(nemiro::ui::HiddenText(weeks[0], 1), QStringLiteral("ほか 1 件"));
        // With three lines both bars are whole; Wednesday shows one of its records.
        const auto roomier = nemiro::ui::LayOutWeeks(list, first, 3);
        QCOMPARE(Segments(roomier[0]),
                 (std::vector<std::tuple<size_t, int, int, int>>{{0, 1, 5, 0}, {1, 1, 5, 1}}));
        QCOMPARE(roomier[0].hidden, (std::array<int, 7>{0, 0, 0, 3, 0, 0, 0}));
        // No lines at all: everything is counted, nothing drawn.
        const auto none = nemiro::ui::LayOutWeeks(list, first, 0);
        QVERIFY(none[0].segments.empty());
        QCOMPARE(none[0].hidden[3], 5);
    }

    // Every shown bar covers all its days of the row, however crowded the days and however
    // few the lines: a table of crowded weeks.
    void aBarIsNeverCut_data() {
        QTest::addColumn<int>("lines");
        for (int lines = 1; lines <= 5; ++lines) {
            QTest::addRow("%d lines", lines) << lines;
        }
    }
    void aBarIsNeverCut() {
        QFETCH(int, lines);
        const Date first{2026, 11, 29};
        std::vector<Occurrence> list;
        for (int i = 0; i < 4; ++i) {
            list.push_back(Period(AddDays({2026, 11, 29}, i * 3), AddDays({2026, 12, 6}, i * 4)));
        }
        for (int day = 0; day < 42; day += 2) {
            for (int i = 0; i < day % 5; ++i) {
                list.push_back(Single(AddDays(first, day)));
            }
        }
        const auto weeks = nemiro::ui::LayOutWeeks(list, first, lines);
        int bars = 0;
        for (int week = 0; week < 6; ++week) {
            for (const WeekLayout::Segment& segment : weeks[size_t(week)].segments) {
                const Occurrence& o = list[segment.occurrence];
                bars += segment.occurrence < 4;
                const auto column = [&](Date day) {
                    return int((ToSys(day) - ToSys(AddDays(first, week * 7))).count());
                };
                const int from = std::max(0, column(o.start));
                const int to = std::min(6, column(o.end));
                QCOMPARE(segment.firstColumn, from);
                QCOMPARE(segment.lastColumn, to);
            }
        }
        QVERIFY(lines < 3 || bars > 0);
    }

    // "ほか" only beside a record the day shows; a day that shows none says how many it has.
    void hiddenTextSaysHowManyMore_data() {
        QTest::addColumn<int>("singles");  // on Wednesday 2 December 2026
        QTest::addColumn<int>("lines");
        QTest::addColumn<QString>("expected");
        QTest::newRow("all shown") << 2 << 2 << QString();
        QTest::newRow("one shown, two more") << 3 << 2 << QStringLiteral("ほか 2 件");
        QTest::newRow("one line for two") << 2 << 1 << QStringLiteral("2 件");
        QTest::newRow("no lines") << 3 << 0 << QStringLiteral("3 件");
        QTest::newRow("none") << 0 << 1 << QString();
    }

    void hiddenTextSaysHowManyMore() {
        QFETCH(int, singles);
        QFETCH(int, lines);
        QFETCH(QString, expected);
        std::vector<Occurrence> list;
        for (int i = 0; i < singles; ++i) {
            list.push_back(Single({2026, 12, 2}));
        }
        const auto weeks = nemiro::ui::LayOutWeeks(list, {2026, 11, 29}, lines);
        QCOMPARE(nemiro::ui::HiddenText(weeks[0], 3), expected);
        QCOMPARE(nemiro::ui::HiddenText(weeks[0], 2), QString());
    }

    // A bar over a day with more than fits is shown beside "ほか": the day shows a record.
    void aBarCountsAsShown() {
        const std::vector<Occurrence> list = {Period({2026, 11, 30}, {2026, 12, 4}),
                                              Single({2026, 12, 2}), Single({2026, 12, 2})};
        const auto weeks = nemiro::ui::LayOutWeeks(list, {2026, 11, 29}, 2);
        QCOMPARE(nemiro::ui::HiddenText(weeks[0], 3), QStringLiteral("ほか 2 件"));
        QVERIFY(weeks[0].Shows(1));
        QVERIFY(!weeks[0].Shows(0));
    }

    void parseMonth_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("year");
        QTest::addColumn<int>("month");
        QTest::addColumn<QString>("problem");  // a word of the message; empty when read
        QTest::newRow("hyphen") << "1996-08" << 1996 << 8 << QString();
        QTest::newRow("slash") << "1996/8" << 1996 << 8 << QString();
        QTest::newRow("in kanji") << "1996年8月" << 1996 << 8 << QString();
        QTest::newRow("in kanji, no 月") << "1996年8" << 1996 << 8 << QString();
        QTest::newRow("full-width digits") << "１９９６年１２月" << 1996 << 12 << QString();
        QTest::newRow("blanks around") << " 2027 / 1 " << 2027 << 1 << QString();
        QTest::newRow("the first year") << "1-1" << 1 << 1 << QString();
        QTest::newRow("the last year") << "9999-12" << 9999 << 12 << QString();
        QTest::newRow("year 0") << "0-5" << 0 << 0 << QStringLiteral("9999");
        QTest::newRow("year 10000") << "10000-5" << 0 << 0 << QStringLiteral("9999");
        QTest::newRow("endless digits")
            << "99999999999999999999-1" << 0 << 0 << QStringLiteral("9999");
        QTest::newRow("month 13") << "1996-13" << 0 << 0 << QStringLiteral("12");
        QTest::newRow("month 0") << "1996/0" << 0 << 0 << QStringLiteral("12");
        QTest::newRow("a year alone") << "1996" << 0 << 0 << QStringLiteral("1996-08");
        QTest::newRow("empty") << "" << 0 << 0 << QStringLiteral("1996-08");
        QTest::newRow("a day too") << "1996-08-15" << 0 << 0 << QStringLiteral("1996-08");
        QTest::newRow("letters") << "August 1996" << 0 << 0 << QStringLiteral("1996-08");
    }

    void parseMonth() {
        QFETCH(QString, text);
        QFETCH(int, year);
        QFETCH(int, month);
        QFETCH(QString, problem);
        const nemiro::ui::TypedMonth typed = nemiro::ui::ParseMonth(text);
        if (problem.isEmpty()) {
            QVERIFY2(typed.problem.isEmpty(), qPrintable(typed.problem));
            QCOMPARE(typed.year, year);
            QCOMPARE(typed.month, month);
        } else {
            QVERIFY2(typed.problem.contains(problem), qPrintable(typed.problem));
        }
    }

    void keysMoveTheSelectedDay_data() {
        QTest::addColumn<Date>("from");
        QTest::addColumn<Qt::Key>("key");
        QTest::addColumn<Date>("expected");
        QTest::newRow("right") << Date{2026, 12, 20} << Qt::Key_Right << Date{2026, 12, 21};
        QTest::newRow("left into last month")
            << Date{2026, 12, 1} << Qt::Key_Left << Date{2026, 11, 30};
        QTest::newRow("down into the new year")
            << Date{2026, 12, 28} << Qt::Key_Down << Date{2027, 1, 4};
        QTest::newRow("up") << Date{2026, 12, 20} << Qt::Key_Up << Date{2026, 12, 13};
        QTest::newRow("page down") << Date{2026, 12, 31} << Qt::Key_PageDown << Date{2027, 1, 31};
        QTest::newRow("page down to a shorter month")
            << Date{2027, 1, 31} << Qt::Key_PageDown << Date{2027, 2, 28};
        QTest::newRow("page up") << Date{2026, 12, 20} << Qt::Key_PageUp << Date{2026, 11, 20};
        QTest::newRow("home") << Date{2031, 5, 2} << Qt::Key_Home << Date{2026, 12, 20};
    }
    void keysMoveTheSelectedDay() {
        QFETCH(Date, from);
        QFETCH(Qt::Key, key);
        QFETCH(Date, expected);
        CalendarWindow* window = Open({2026, 12, 20});
        window->Select(from);
        QTest::keyClick(Grid(window), key);
        QCOMPARE(window->Selected(), expected);
        QCOMPARE(window->GridFirst(), nemiro::ui::GridFirstDay(expected));
        QCOMPARE(window->windowTitle(),
                 QStringLiteral("カレンダー %1").arg(nemiro::ui::MonthText(expected)));
        QCOMPARE(window->findChild<QLabel*>("MonthTitle")->text(), nemiro::ui::MonthText(expected));
    }

    void titleAndCellTexts() {
        QCOMPARE(nemiro::ui::MonthText({2027, 1, 9}), QStringLiteral("2027年 1月"));
        QCOMPARE(nemiro::ui::DayText({2027, 1, 9}), QStringLiteral("2027年 1月 9日（土）"));
        Occurrence anniversary{Kind::Memorial, 1,  nemiro::Anniversary{1945, 8, 15, ""},
                               "終戦記念日",   "", {2026, 8, 15},
                               {2026, 8, 15},  81};
        QCOMPARE(nemiro::ui::CellText(anniversary), QStringLiteral("終戦記念日（81年）"));
        anniversary.years = 0;
        QCOMPARE(nemiro::ui::CellText(anniversary), QStringLiteral("終戦記念日（0年）"));
        anniversary.years.reset();  // a day before the record's own year
        QCOMPARE(nemiro::ui::CellText(anniversary), QStringLiteral("終戦記念日"));
    }

    // The sample period of the winter runs over the new year: the first days of January show
    // it with its start in December, in full below and to a screen reader.
    void selectedDayInFull() {
        CalendarWindow* window = Open({2027, 1, 2});
        const QStringList lines = {
            QStringLiteral("2027年 1月 2日（土）　1 件"),
            QStringLiteral("期間イベント　　　ほぼ冬の期間　2026年12月 5日～2027年 3月25日　頃"
                           "　（EVENT1.DAT 1行目）")};
        QCOMPARE(window->findChild<QLabel*>("DayHeading")->text(), lines[0]);
        auto* detail = window->findChild<QListView*>("DayDetail");
        QCOMPARE(detail->model()->rowCount(), 1);
        QCOMPARE(detail->model()->index(0, 0).data().toString(), lines[1]);
        QCOMPARE(Grid(window)->accessibleDescription(), lines.join(QLatin1Char('\n')));

        window->Select({2026, 8, 15});
        QCOMPARE(Grid(window)->accessibleDescription(),
                 QStringLiteral(
                     "2026年 8月15日（土）　2 件\n"
                     "期間イベント　　　結構あつい頃　2026年 6月 1日～2026年 9月30日　頃"
                     "　（EVENT1.DAT 3行目）\n"
                     "記念日　　　　　　終戦記念日（1945年から81年）　（MEMORIAL.DAT 1行目）"));
        window->Select({2026, 8, 16});
        QCOMPARE(Grid(window)->accessibleDescription().section(QLatin1Char('\n'), 1),
                 QStringLiteral("期間イベント　　　結構あつい頃　2026年 6月 1日～2026年 9月30日　頃"
                                "　（EVENT1.DAT 3行目）"));
    }

    void aBusyDayIsSummedUpForAScreenReader() {
        QStringList lines;
        for (int i = 1; i <= 25; ++i) {
            lines << QStringLiteral("2027, 1, 9,予定%1").arg(i);
        }
        Write(File(Kind::Sche2), Lines(lines));
        CalendarWindow* window = Open({2027, 1, 9});
        const QStringList summary = Grid(window)->accessibleDescription().split('\n');
        QCOMPARE(summary.size(), 22);
        // The sample winter period is on that day too.
        QCOMPARE(summary.front(), QStringLiteral("2027年 1月 9日（土）　26 件"));
        QCOMPARE(summary.back(), QStringLiteral("ほか 6 件"));
        QCOMPARE(window->findChild<QListView*>("DayDetail")->model()->rowCount(), 26);
    }

    // F5 and moving back to a month read ahead: what the file holds now shows after F5.
    void f5ReadsTheFilesAgain() {
        CalendarWindow* window = Open({2027, 1, 9});
        const size_t before = window->Occurrences().occurrences.size();
        QFile file(File(Kind::Sche2));
        QVERIFY(file.open(QIODevice::Append));
        file.write(Cp932(QStringLiteral("2027, 1, 9,手で足した予定\r\n")));
        file.close();
        QTest::keyClick(Grid(window), Qt::Key_F5);
        QCOMPARE(window->Occurrences().occurrences.size(), before + 1);
        QVERIFY(Grid(window)->accessibleDescription().contains(QStringLiteral("手で足した予定")));
    }

    // Coming back to the window reads the files again; its first activation, as it opens,
    // does not read them twice.
    void activationReadsTheFilesAgain() {
        CalendarWindow* window = Open({2027, 1, 9});
        QWidget other;
        other.show();
        QApplication::setActiveWindow(window);
        QTRY_VERIFY(window->isActiveWindow());
        const size_t before = window->Occurrences().occurrences.size();
        QFile file(File(Kind::Sche2));
        QVERIFY(file.open(QIODevice::Append));
        file.write(Cp932(QStringLiteral("2027, 1,10,手で足した予定\r\n")));
        file.close();
        QApplication::setActiveWindow(&other);
        QTRY_VERIFY(!window->isActiveWindow());
        QCOMPARE(window->Occurrences().occurrences.size(), before);
        QApplication::setActiveWindow(window);
        QTRY_VERIFY(window->isActiveWindow());
        QCOMPARE(window->Occurrences().occurrences.size(), before + 1);
    }

    // Enter opens the single-day schedule dialog with the date filled in, modal to the
    // calendar and apart from the Edit menu's; OK refuses what the add dialog refuses and
    // appends through the same save, and the calendar shows the record at once.
    void enterAddsAScheduleOnTheDay() {
        CalendarWindow* window = Open({2026, 12, 20});
        window->Select({2027, 2, 11});
        QTest::keyClick(Grid(window), Qt::Key_Return);
        auto* dialog = window->findChild<QDialog*>("Sche2DialogDay");
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("スケジュール編集"));
        QCOMPARE(CountTopLevels("Sche2Dialog"), 0);
        auto box = [dialog](int n) {
            return dialog->findChild<QLineEdit*>(QStringLiteral("Sche2Text%1").arg(n));
        };
        QCOMPARE(box(1)->text(), QStringLiteral("2027"));
        QCOMPARE(box(2)->text(), QStringLiteral("2"));
        QCOMPARE(box(3)->text(), QStringLiteral("11"));
        QCOMPARE(dialog->focusWidget(), box(4));

        // A half-width comma, which the line cannot hold, is refused with the add dialog's
        // message.
        const QByteArray before = Read(File(Kind::Sche2));
        TypeInto(box(4), QStringLiteral("建国記念の日,集い"));
        QString refusal;
        QTimer::singleShot(0, dialog, [&refusal] {
            if (auto* message = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                refusal = message->text();
                message->done(QMessageBox::Ok);
            }
        });
        QTest::keyClick(box(4), Qt::Key_Return);
        QVERIFY(refusal.contains(QStringLiteral("スケジュール")));
        QVERIFY(dialog->isVisible());
        QCOMPARE(Read(File(Kind::Sche2)), before);

        TypeInto(box(4), QStringLiteral("建国記念の日の集い"));
        QTest::keyClick(box(4), Qt::Key_Return);
        QTRY_VERIFY(!window->findChild<QDialog*>("Sche2DialogDay"));
        QStringList lines;
        for (std::string_view line : nemiro::SampleLines(Kind::Sche2)) {
            lines << QString::fromUtf8(line.data(), qsizetype(line.size()));
        }
        lines << QStringLiteral("2027, 2,11,建国記念の日の集い");
        QCOMPARE(Read(File(Kind::Sche2)), Lines(lines));
        QCOMPARE(window->Selected(), (Date{2027, 2, 11}));
        QVERIFY(Grid(window)->accessibleDescription().contains(
            QStringLiteral("単発スケジュール　建国記念の日の集い")));
    }

    // Every text of the grid at 4.5:1 or more on its day, the neighbouring months' grey days
    // and the selected day's blue included, and a period's text on its bar.
    void coloursKeepTheirContrast() {
        using nemiro::ui::DayShade;
        for (DayShade shade : {DayShade::Month, DayShade::OtherMonth, DayShade::Selected}) {
            const nemiro::ui::DayColours colours = nemiro::ui::ColoursOf(shade);
            QList<QColor> texts{colours.number, colours.sunday, colours.saturday, colours.count};
            texts.append(QList<QColor>(colours.text.begin(), colours.text.end()));
            for (const QColor& text : texts) {
                const double contrast = nemiro::test::Contrast(text, colours.background);
                QVERIFY2(contrast >= 4.5, qPrintable(QStringLiteral("shade %1, %2: %3:1")
                                                         .arg(int(shade))
                                                         .arg(text.name())
                                                         .arg(contrast, 0, 'f', 2)));
            }
        }
        for (Kind kind : {Kind::Event1, Kind::Sche1}) {
            QVERIFY(nemiro::test::Contrast(QColor(nemiro::ui::kBarText),
                                           nemiro::ui::KindColour(kind)) >= 4.5);
        }
    }

    // Shift+F10 (or the menu key, or a right click) on a day offers the five kinds; each
    // dialog opens over the calendar with the day filled in, and OK appends the record as the
    // Edit menu's dialog does. The calendar shows it at once.
    void addsEachKindOnADay_data() {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QStringList>("filled");  // the first boxes
        QTest::addColumn<QStringList>("typed");   // into the boxes after them
        QTest::addColumn<QString>("line");
        QTest::newRow("anniversary")
            << Kind::Memorial << "MemoDialogDay" << QStringList{"2027", "2", "11"}
            << QStringList{"建国の日"} << "2027, 2,11,建国の日";
        QTest::newRow("yearly period")
            << Kind::Event1 << "Eve1DialogDay" << QStringList{"2", "11"}
            << QStringList{"2", "20", "頃", "梅見"} << " 2,11, 2,20,頃,梅見";
        QTest::newRow("yearly day") << Kind::Event2 << "Eve2DialogDay" << QStringList{"2", "11"}
                                    << QStringList{"梅の日"} << " 2,11,梅の日";
        QTest::newRow("period") << Kind::Sche1 << "Sche1DialogDay" << QStringList{"2027", "2", "11"}
                                << QStringList{"2027", "2", "14", "", "旅行"}
                                << "2027, 2,11,2027, 2,14,,旅行";
        QTest::newRow("schedule") << Kind::Sche2 << "Sche2DialogDay"
                                  << QStringList{"2027", "2", "11"} << QStringList{"集い"}
                                  << "2027, 2,11,集い";
    }
    void addsEachKindOnADay() {
        QFETCH(Kind, kind);
        QFETCH(QString, dialog);
        QFETCH(QStringList, filled);
        QFETCH(QStringList, typed);
        QFETCH(QString, line);
        CalendarWindow* window = Open({2026, 12, 20});
        window->Select({2027, 2, 11});
        QTest::keyClick(Grid(window), Qt::Key_F10, Qt::ShiftModifier);
        auto* menu = window->findChild<QMenu*>("AddOnDay");
        QVERIFY(menu && menu->isVisible());
        QCOMPARE(menu->actions().size(), 7);  // the day's heading, a line and the five kinds
        QCOMPARE(menu->actions().front()->text(), QStringLiteral("2027年 2月11日（木）に追加"));
        const std::string_view name = nemiro::KindName(kind);
        auto* action = menu->findChild<QAction*>(
            "AddOnDay_" + QString::fromUtf8(name.data(), qsizetype(name.size())));
        QVERIFY(action);
        action->trigger();
        menu->close();

        auto* opened = window->findChild<QDialog*>(dialog);
        QVERIFY(opened && opened->isVisible());
        QCOMPARE(opened->windowModality(), Qt::WindowModal);
        QVERIFY(window->frameGeometry().contains(opened->frameGeometry().center()));
        const QString prefix = dialog.chopped(int(strlen("DialogDay")));
        auto box = [opened, prefix](qsizetype n) {
            return opened->findChild<QLineEdit*>(QStringLiteral("%1Text%2").arg(prefix).arg(n));
        };
        for (qsizetype i = 0; i < filled.size(); ++i) {
            QCOMPARE(box(i + 1)->text(), filled[i]);
        }
        // The first empty box in the dialog's order: a period's text before its end.
        QCOMPARE(opened->focusWidget(), box(kind == Kind::Event1 ? 6 : filled.size() + 1));
        for (qsizetype i = 0; i < typed.size(); ++i) {
            TypeInto(box(filled.size() + 1 + i), typed[i]);
        }
        // The add dialogs' save: the lines as a save writes them back, then the new one.
        QByteArray expected;
        for (const std::string& kept : nemiro::SavedLines(kind, Read(File(kind)).toStdString())) {
            expected += QByteArray::fromStdString(kept) + "\r\n";
        }
        QTest::keyClick(box(filled.size() + typed.size()), Qt::Key_Return);
        QTRY_VERIFY(!window->findChild<QDialog*>(dialog));
        QCOMPARE(Read(File(kind)), expected + Lines({line}));
        const auto& shown = window->Occurrences().occurrences;
        QVERIFY(std::any_of(shown.begin(), shown.end(), [&typed](const Occurrence& o) {
            return QString::fromStdString(o.text) == typed.back();
        }));
    }

    // In the day detail, Enter corrects the current record in its kind's dialog and Delete
    // deletes it after a question naming it: only that line changes, every other byte stays.
    // A file changed since the calendar read it is read again and nothing is changed.
    void correctsAndDeletesInTheDetail() {
        const QByteArray loose = Cp932(QStringLiteral("2027,1,12,  ゆるい行")) + "\n";
        Write(File(Kind::Sche2), Lines({"2027, 1,10,新年会", "2027, 1,10,歯医者"}) + loose +
                                     Lines({"2027, 1,13,最後"}));
        CalendarWindow* window = Open({2027, 1, 5});
        QVERIFY(QTest::qWaitForWindowActive(window));
        auto* detail = window->findChild<QListView*>("DayDetail");
        window->Select({2027, 1, 10});
        detail->setFocus();
        // The sample's yearly periods run over these days too.
        const auto choose = [detail](const QString& text) {
            const QModelIndexList found = detail->model()->match(
                detail->model()->index(0, 0), Qt::DisplayRole, text, 1, Qt::MatchContains);
            QVERIFY(!found.isEmpty());
            detail->setCurrentIndex(found.front());
        };
        choose(QStringLiteral("歯医者"));
        QTest::keyClick(detail, Qt::Key_Return);
        auto* dialog = window->findChild<QDialog*>("Sche2DialogCorrection");
        QVERIFY(dialog && dialog->isVisible());
        auto* text = dialog->findChild<QLineEdit*>("Sche2Text4");
        QCOMPARE(text->text(), QStringLiteral("歯医者"));
        TypeInto(text, QStringLiteral("歯医者（再診）"));
        QTest::keyClick(text, Qt::Key_Return);
        QTRY_VERIFY(!window->findChild<QDialog*>("Sche2DialogCorrection"));
        QCOMPARE(Read(File(Kind::Sche2)),
                 Lines({"2027, 1,10,新年会", "2027, 1,10,歯医者（再診）"}) + loose +
                     Lines({"2027, 1,13,最後"}));
        QVERIFY(Grid(window)->accessibleDescription().contains(QStringLiteral("歯医者（再診）")));

        window->Select({2027, 1, 12});
        choose(QStringLiteral("ゆるい行"));
        {
            nemiro::test::MessageAnswerer yes(QMessageBox::Yes);
            QTest::keyClick(detail, Qt::Key_Delete);
            QCOMPARE(yes.texts.size(), 1);
            QVERIFY(yes.texts[0].contains(QStringLiteral("SCHE2.DAT")));
            QVERIFY(yes.texts[0].contains(QStringLiteral("3 行目：2027,1,12,  ゆるい行")));
            QCOMPARE(yes.defaults[0], QMessageBox::No);
        }
        const QByteArray after =
            Lines({"2027, 1,10,新年会", "2027, 1,10,歯医者（再診）", "2027, 1,13,最後"});
        QCOMPARE(Read(File(Kind::Sche2)), after);
        QVERIFY(!Grid(window)->accessibleDescription().contains(QStringLiteral("ゆるい行")));

        // Changed elsewhere: a line put before the one shown.
        window->Select({2027, 1, 13});
        const QByteArray changed = Lines({"2027, 1, 1,よそで足した行"}) + after;
        Write(File(Kind::Sche2), changed);
        choose(QStringLiteral("最後"));
        {
            nemiro::test::MessageAnswerer ok;
            QTest::keyClick(detail, Qt::Key_Delete);
            QCOMPARE(ok.texts.size(), 1);
            QVERIFY(ok.texts[0].contains(QStringLiteral("ほかで変更された")));
        }
        QCOMPARE(Read(File(Kind::Sche2)), changed);
        QVERIFY(
            Grid(window)->accessibleDescription().contains(QStringLiteral("（SCHE2.DAT 4行目）")));
    }

    // A greyed day of the next or previous month is the day the dialog opens with, whatever
    // the first click did to the grid. The window system may or may not send the second
    // press of a double-click before the double-click itself; both are played here with
    // their times, as a real pair arrives.
    void aGreyedDayOpensWithItsOwnDate_data() {
        QTest::addColumn<Date>("today");
        QTest::addColumn<int>("cell");  // from the grid's first day
        QTest::addColumn<QString>("input");
        QTest::addColumn<Date>("expected");
        // December 2026's grid runs from Sunday 29 November to Saturday 9 January.
        const Date december{2026, 12, 20};
        QTest::newRow("8 January, second press sent")
            << december << 40 << "press release press double release" << Date{2027, 1, 8};
        QTest::newRow("8 January, double-click only")
            << december << 40 << "press release double release" << Date{2027, 1, 8};
        QTest::newRow("29 November, second press sent")
            << december << 0 << "press release press double release" << Date{2026, 11, 29};
        QTest::newRow("a day of the month")
            << december << 24 << "press release press double release" << Date{2026, 12, 23};
        QTest::newRow("1 March from February")
            << Date{2026, 2, 10} << 28 << "press release press double release" << Date{2026, 3, 1};
        QTest::newRow("9 January clicked, then Enter")
            << december << 41 << "press release enter" << Date{2027, 1, 9};
    }

    void aGreyedDayOpensWithItsOwnDate() {
        QFETCH(Date, today);
        QFETCH(int, cell);
        QFETCH(QString, input);
        QFETCH(Date, expected);
        CalendarWindow* window = Open(today);
        QWidget* grid = Grid(window);
        PlayMouse(grid, CellCentre(grid, cell), input, 1000, 80);
        auto* dialog = window->findChild<QDialog*>("Sche2DialogDay");
        QVERIFY(dialog && dialog->isVisible());
        auto box = [dialog](int n) {
            return dialog->findChild<QLineEdit*>(QStringLiteral("Sche2Text%1").arg(n))->text();
        };
        QCOMPARE(box(1), QString::number(expected.year));
        QCOMPARE(box(2), QString::number(expected.month));
        QCOMPARE(box(3), QString::number(expected.day));
        QCOMPARE(window->Selected(), expected);
    }

    // The day's dialog opens over the calendar, wherever that stands.
    void theDialogOpensOverTheCalendar_data() {
        QTest::addColumn<QPoint>("at");
        QTest::newRow("top left") << QPoint(0, 0);
        QTest::newRow("right") << QPoint(900, 40);
        QTest::newRow("low") << QPoint(300, 500);
    }

    void theDialogOpensOverTheCalendar() {
        QFETCH(QPoint, at);
        CalendarWindow* window = Open({2026, 12, 20});
        window->resize(600, 450);
        window->move(at);
        QTest::keyClick(Grid(window), Qt::Key_Return);
        auto* dialog = window->findChild<QDialog*>("Sche2DialogDay");
        QVERIFY(dialog && dialog->isVisible());
        const QPoint offset = dialog->frameGeometry().center() - window->frameGeometry().center();
        QVERIFY2(offset.manhattanLength() <= 2,
                 qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
    }

    // A text cut to fit is read whole in its tooltip; a text shown whole has none.
    void aCutTextHasItsWholeTextAsTooltip_data() {
        QTest::addColumn<int>("cell");  // from 30 June 1996, the grid's first day
        QTest::addColumn<QString>("expected");
        QTest::newRow("a long text on 11 July")
            << 11 << QStringLiteral("Ｍ響定期演奏会（於．市公会堂）");
        QTest::newRow("a short one on 1 July") << 1 << QString();
    }

    void aCutTextHasItsWholeTextAsTooltip() {
        QFETCH(int, cell);
        QFETCH(QString, expected);
        CalendarWindow* window = Open({1996, 7, 1});
        window->resize(700, 600);
        QWidget* grid = Grid(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        grid->repaint();
        // Every point of the cell's lower part, where its records are.
        const QPoint centre = CellCentre(grid, cell);
        const int width = grid->width() / 7;
        const int height = (grid->height() - grid->fontMetrics().height()) / 6;
        QString found;
        for (int y = centre.y() - height / 4; y < centre.y() + height / 2 && found.isEmpty();
             y += 2) {
            for (int x = centre.x() - width / 3; x < centre.x() + width / 3; x += 8) {
                QHelpEvent help(QEvent::ToolTip, QPoint(x, y), grid->mapToGlobal(QPoint(x, y)));
                QApplication::sendEvent(grid, &help);
                if (QToolTip::isVisible()) {
                    found = QToolTip::text();
                    break;
                }
            }
        }
        QCOMPARE(found, expected);
        QToolTip::hideText();
    }

    // Ctrl+G or the button asks for a year and month with the shown one selected, so that
    // typing replaces it; Enter shows that month, on the same day where it has one.
    void goesToATypedMonth_data() {
        QTest::addColumn<bool>("byKey");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<Date>("expected");
        QTest::newRow("Ctrl+G, hyphen") << true << "1996-08" << Date{1996, 8, 31};
        QTest::newRow("button, kanji") << false << "1996年2月" << Date{1996, 2, 29};
        QTest::newRow("Ctrl+G, slash") << true << "9999/12" << Date{9999, 12, 31};
    }

    void goesToATypedMonth() {
        QFETCH(bool, byKey);
        QFETCH(QString, typed);
        QFETCH(Date, expected);
        CalendarWindow* window = Open({2026, 12, 31});
        if (byKey) {
            QTest::keyClick(Grid(window), Qt::Key_G, Qt::ControlModifier);
        } else {
            window->findChild<QPushButton*>("GoToMonthButton")->click();
        }
        auto* dialog = window->findChild<QDialog*>("GoToMonth");
        QVERIFY(dialog && dialog->isVisible());
        auto* input = dialog->findChild<QLineEdit*>("MonthInput");
        QCOMPARE(input->text(), QStringLiteral("2026-12"));
        QCOMPARE(input->selectedText(), input->text());
        QCOMPARE(dialog->focusWidget(), input);
        if (const QByteArray shots = qgetenv("NEMIRO_SHOTS"); !shots.isEmpty() && byKey) {
            const QString folder = QString::fromLocal8Bit(shots);
            window->grab().save(folder + QStringLiteral("/go-to-window.png"));
            dialog->grab().save(folder + QStringLiteral("/go-to.png"));
        }
        // Committed as an input method does, into the selection.
        for (QChar c : typed) {
            QInputMethodEvent commit;
            commit.setCommitString(QString(c));
            QApplication::sendEvent(input, &commit);
        }
        QCOMPARE(input->text(), typed);
        QTest::keyClick(input, Qt::Key_Return);
        QTRY_VERIFY(!window->findChild<QDialog*>("GoToMonth"));
        QCOMPARE(window->Selected(), expected);
    }

    // What cannot be read is told, and the dialog stays with the text selected.
    void aWrongMonthIsTold() {
        CalendarWindow* window = Open({2026, 12, 20});
        QTest::keyClick(Grid(window), Qt::Key_G, Qt::ControlModifier);
        auto* dialog = window->findChild<QDialog*>("GoToMonth");
        QVERIFY(dialog);
        auto* input = dialog->findChild<QLineEdit*>("MonthInput");
        QTest::keyClicks(input, QStringLiteral("1996-13"));
        QString told;
        QTimer::singleShot(0, dialog, [&told] {
            if (auto* message = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                told = message->text();
                message->done(QMessageBox::Ok);
            }
        });
        QTest::keyClick(input, Qt::Key_Return);
        QVERIFY(told.contains(QStringLiteral("12")));
        QVERIFY(dialog->isVisible());
        QCOMPARE(input->selectedText(), QStringLiteral("1996-13"));
        QCOMPARE(window->Selected(), (Date{2026, 12, 20}));
    }

    // Two clicks too far apart to be a pair are two choices: the second takes the day now
    // under the pointer.
    void twoSlowClicksChooseTwice() {
        CalendarWindow* window = Open({2026, 12, 20});
        QWidget* grid = Grid(window);
        const QPoint point = CellCentre(grid, 40);
        PlayMouse(grid, point, QStringLiteral("press release"), 1000, 80);
        QCOMPARE(window->Selected(), (Date{2027, 1, 8}));
        const int later = 1000 + 80 + QGuiApplication::styleHints()->mouseDoubleClickInterval() + 1;
        PlayMouse(grid, point, QStringLiteral("press release"), later, 80);
        QCOMPARE(window->Selected(), (Date{2027, 2, 5}));
        QVERIFY(!window->findChild<QDialog*>("Sche2DialogDay"));
    }

    // The window's frame lies in the screen's available area, centred, at its preferred size
    // where that fits; a screen smaller than its least keeps the title bar on the screen.
    void opensInsideTheScreen_data() {
        QTest::addColumn<QSize>("preferred");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QMargins>("frame");
        QTest::addColumn<QRect>("expected");
        const QMargins frame(4, 30, 4, 4);
        QTest::newRow("room to spare")
            << QSize(1080, 880) << QSize(420, 300) << QRect(0, 0, 1920, 1200) << frame
            << QRect(420, 173, 1080, 880);
        QTest::newRow("1366x768 with a panel")
            << QSize(1080, 880) << QSize(420, 300) << QRect(0, 0, 1366, 740) << frame
            << QRect(143, 30, 1080, 706);
        QTest::newRow("1280x720 at 1.5")
            << QSize(1080, 880) << QSize(420, 300) << QRect(0, 0, 853, 480) << frame
            << QRect(4, 30, 845, 446);
        QTest::newRow("a second screen")
            << QSize(1080, 880) << QSize(420, 300) << QRect(1366, 0, 1366, 768) << QMargins()
            << QRect(1509, 0, 1080, 768);
        QTest::newRow("smaller than the least")
            << QSize(1080, 880) << QSize(420, 300) << QRect(0, 0, 400, 250) << frame
            << QRect(4, 30, 420, 300);
    }

    void opensInsideTheScreen() {
        QFETCH(QSize, preferred);
        QFETCH(QSize, minimum);
        QFETCH(QRect, available);
        QFETCH(QMargins, frame);
        QFETCH(QRect, expected);
        const QRect place = nemiro::ui::FitWindow(preferred, minimum, available, frame);
        QCOMPARE(place, expected);
        if (minimum.width() <= available.width() && minimum.height() <= available.height()) {
            QVERIFY(available.contains(place.marginsAdded(frame)));
        }
    }

    // Made smaller, the window takes from the grid first; the day's records keep three
    // lines at least, and six while the grid has more than its least.
    void theGridGivesWayFirst_data() {
        QTest::addColumn<int>("height");  // above the window's least; -1 as opened
        QTest::addColumn<int>("lines");   // the detail's least
        QTest::newRow("opened") << -1 << 6;
        QTest::newRow("room for the detail") << 150 << 6;
        QTest::newRow("smallest") << 0 << 3;
    }

    void theGridGivesWayFirst() {
        QFETCH(int, height);
        QFETCH(int, lines);
        CalendarWindow* window = Open({1996, 8, 15});
        QWidget* grid = Grid(window);
        auto* detail = window->findChild<QListView*>("DayDetail");
        // 1280x720 at a scale of 1.5 leaves 480 pixels, less a title bar and a frame.
        QVERIFY2(window->minimumSizeHint().height() <= 480 - 34,
                 qPrintable(QString::number(window->minimumSizeHint().height())));
        if (height >= 0) {
            window->resize(window->width(), window->minimumSizeHint().height() + height);
        }
        QApplication::processEvents();
        QVERIFY(detail->isVisible());
        const int line = detail->fontMetrics().height();
        QVERIFY2(detail->viewport()->height() >= lines * line,
                 qPrintable(QString::number(detail->viewport()->height())));
        if (lines == 6) {
            QVERIFY(grid->height() > grid->minimumSizeHint().height());
        }
        QVERIFY(detail->geometry().bottom() < window->height());
        QCOMPARE(window->rect().contains(grid->geometry()), true);
        if (const QByteArray shots = qgetenv("NEMIRO_SHOTS"); !shots.isEmpty()) {
            window->grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/calendar-") +
                                QLatin1String(QTest::currentDataTag()) + QStringLiteral(".png"));
        }
    }

    // A national holiday is red like a Sunday, with its name beside its number (it takes none
    // of the records' lines) and as a line of its own below the grid; a single-day schedule
    // repeating it shows once, as the holiday. A day of the next month is as red on its grey, so
    // that it stays as legible.
    void aHolidayIsRedWithItsName_data() {
        QTest::addColumn<Date>("today");
        QTest::addColumn<Date>("day");
        QTest::addColumn<QString>("record");   // SCHE2.DAT's one line; empty for the sample
        QTest::addColumn<QString>("holiday");  // empty for a working day
        QTest::addColumn<int>("redness");      // the reddest pixel's red less its green
        const Date january{2027, 1, 20};
        QTest::newRow("元日") << january << Date{2027, 1, 1} << QString() << "元日" << 204;
        QTest::newRow("成人の日") << january << Date{2027, 1, 11} << QString() << "成人の日" << 204;
        QTest::newRow("振替休日 after a Sunday's holiday")
            << Date{2026, 5, 20} << Date{2026, 5, 6} << QString() << "振替休日" << 204;
        QTest::newRow("an imported 成人の日 shows once")
            << january << Date{2027, 1, 11} << "2027, 1,11,成人の日"
            << "成人の日" << 204;
        QTest::newRow("a working day")
            << january << Date{2027, 1, 12} << "2027, 1,12,成人の日" << QString() << 0;
        QTest::newRow("元日 greyed in December")
            << Date{2026, 12, 20} << Date{2027, 1, 1} << QString() << "元日" << 204;
    }

    void aHolidayIsRedWithItsName() {
        QFETCH(Date, today);
        QFETCH(Date, day);
        QFETCH(QString, record);
        QFETCH(QString, holiday);
        QFETCH(int, redness);
        if (!record.isEmpty()) {
            Write(File(Kind::Sche2), Lines({record}));
        }
        CalendarWindow* window = Open(today);
        window->resize(1000, 800);
        const bool greyed = day.month != today.month;
        if (!greyed) {
            window->Select(day);
        }
        QWidget* grid = Grid(window);
        QApplication::processEvents();

        // The number's line (with the name) and the first line below it, inside the frames.
        const QImage image = grid->grab().toImage();
        const int cell = int((chr::sys_days{chr::year(day.year) / day.month / day.day} -
                              chr::sys_days{chr::year(window->GridFirst().year) /
                                            window->GridFirst().month / window->GridFirst().day})
                                 .count());
        const QPoint centre = CellCentre(grid, cell);
        const int width = grid->width() / 7;
        const int height = (grid->height() - grid->fontMetrics().height() - 6) / 6;
        const int line = grid->fontMetrics().height() + 2;
        const int top = centre.y() - height / 2;
        auto reddest = [&image](QRect area) {
            int most = 0;
            for (int y = area.top(); y <= area.bottom(); ++y) {
                for (int x = area.left(); x <= area.right(); ++x) {
                    const QColor colour = image.pixelColor(x, y);
                    most = std::max(most, colour.red() - colour.green());
                }
            }
            return most;
        };
        const int left = centre.x() - width / 2 + 7;
        const QRect number(left, top + 6, width - 14, line - 2);
        const QRect firstLine(left, top + line + 4, width - 14, line - 2);
        // Thin strokes over the selected day's blue blend a little.
        const auto near = [redness](int found) {
            return redness == 0 ? found <= 3 : std::abs(found - redness) <= 10;
        };
        QVERIFY2(near(reddest(number)), qPrintable(QString::number(reddest(number))));
        QVERIFY2(reddest(firstLine) <= 3, qPrintable(QString::number(reddest(firstLine))));
        if (const QByteArray shots = qgetenv("NEMIRO_SHOTS");
            !shots.isEmpty() &&
            QString::fromUtf8(QTest::currentDataTag()) == QStringLiteral("成人の日")) {
            window->grab().save(QString::fromLocal8Bit(shots) + "/calendar-holidays.png");
        }
        if (greyed) {
            return;
        }

        const QString description = Grid(window)->accessibleDescription();
        auto* detail = window->findChild<QListView*>("DayDetail");
        const int records =
            int(nemiro::ui::OccurrencesOn(window->Occurrences().occurrences, day).size());
        if (holiday.isEmpty()) {
            QCOMPARE(detail->model()->rowCount(), records);
            QVERIFY(!description.contains(QStringLiteral("国民の祝日")));
            if (!record.isEmpty()) {
                QVERIFY(description.contains(QStringLiteral("単発スケジュール　成人の日")));
            }
            return;
        }
        const QString expected = QStringLiteral("国民の祝日　　　　") + holiday;
        QCOMPARE(detail->model()->rowCount(), records + 1);
        const QModelIndex first = detail->model()->index(0, 0);
        QCOMPARE(first.data().toString(), expected);
        QCOMPARE(first.data(Qt::ForegroundRole).value<QColor>(), QColor(204, 0, 0));
        QCOMPARE(description.count(holiday), 1);
        QCOMPARE(description.section(QLatin1Char('\n'), 1, 1), expected);
        QVERIFY(!description.contains(QStringLiteral("単発スケジュール")));
    }

    // A file that cannot be read counts as empty and is told once, not at every reading.
    void anUnreadableFileIsToldOnce() {
        QFile::remove(File(Kind::Memorial));
        std::filesystem::create_directory(std::filesystem::path(folder_) / "MEMORIAL.DAT");
        CalendarWindow* window = Open({2026, 8, 15});
        auto boxes = [window] {
            int count = 0;
            for (auto* box : window->findChildren<QMessageBox*>("CalendarError")) {
                count += box->isVisible();
            }
            return count;
        };
        QCOMPARE(boxes(), 1);
        QVERIFY(window->findChild<QMessageBox*>("CalendarError")->text().contains("MEMORIAL.DAT"));
        QVERIFY(!Grid(window)->accessibleDescription().contains(QStringLiteral("終戦記念日")));
        QTest::keyClick(Grid(window), Qt::Key_F5);
        QCOMPARE(boxes(), 1);
        std::filesystem::remove(std::filesystem::path(folder_) / "MEMORIAL.DAT");
    }

    // 表示 comes between 編集 and ヘルプ; its entry opens one calendar, which outlives
    // Redisplay.
    void viewMenuOpensOneCalendar() {
        auto* main = nemiro::ui::OpenMainWindow(folder_, [] { return Date{2026, 12, 20}; });
        QStringList menus;
        for (QAction* action : main->menuBar()->actions()) {
            menus << action->menu()->objectName();
        }
        QCOMPARE(menus, (QStringList{"Menu_File", "Menu_Edit", "Menu_View", "Menu_Help"}));
        auto* view = main->findChild<QMenu*>("Menu_View");
        QCOMPARE(view->title(), QStringLiteral("表示(&V)"));
        auto* entry = main->findChild<QAction*>("Menu_View_Calendar");
        QCOMPARE(entry->text(), QStringLiteral("月のカレンダー(&M)"));
        entry->trigger();
        entry->trigger();
        QCOMPARE(CountTopLevels("Calendar"), 1);
        QWidget* calendar = TopLevel("Calendar");
        QVERIFY(!calendar->parent());
        QCOMPARE(calendar->font(), main->font());
        main->findChild<QPushButton*>("Command2")->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(TopLevel("Calendar"), calendar);
    }

private:
    QString File(Kind kind) const {
        return dir_.filePath(QString::fromUtf8(nemiro::FileName(kind)));
    }

    CalendarWindow* Open(Date today) {
        nemiro::ui::OpenCalendar(folder_, [today] { return today; });
        return static_cast<CalendarWindow*>(TopLevel("Calendar"));
    }

    static QWidget* Grid(CalendarWindow* window) { return window->findChild<QWidget*>("Grid"); }

    // Mouse events at `point`, `step` ms apart from `time`, as the window system sends them:
    // "press", "release", "double" (a double-click), or "enter" (the key).
    static void PlayMouse(QWidget* grid, QPoint point, const QString& input, int time, int step) {
        for (const QString& what : input.split(QLatin1Char(' '))) {
            if (what == QLatin1String("enter")) {
                QTest::keyClick(grid, Qt::Key_Return);
                continue;
            }
            const QEvent::Type type = what == QLatin1String("press") ? QEvent::MouseButtonPress
                                      : what == QLatin1String("double")
                                          ? QEvent::MouseButtonDblClick
                                          : QEvent::MouseButtonRelease;
            const Qt::MouseButtons buttons =
                type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
            QMouseEvent event(type, point, grid->mapToGlobal(point), Qt::LeftButton, buttons, {});
            event.setTimestamp(quint64(time));
            QApplication::sendEvent(grid, &event);
            if (type != QEvent::MouseButtonPress) {
                time += step;  // the double-click comes with the press it follows
            }
        }
    }

    // The middle of a day's cell: the weekday header takes a line, the weeks share the rest.
    static QPoint CellCentre(QWidget* grid, int cell) {
        const double header = grid->fontMetrics().height() + 6;
        const double width = grid->width() / 7.0;
        const double height = (grid->height() - header) / nemiro::ui::kGridWeeks;
        return QPoint(int((cell % 7 + 0.5) * width), int(header + (cell / 7 + 0.5) * height));
    }

    QTemporaryDir dir_;
    std::filesystem::path folder_;
};

QTEST_MAIN(CalendarWindowTest)
#include "calendar_window_test.moc"
