// Figures of the record list over five files of 16,383 records each: opening the window until
// its first tab is painted, switching to each other tab, sorting by a column, and deleting or
// correcting one record (the locked, synced save and the list read again). Prints medians in
// milliseconds; passes or fails on nothing. Usage: bench_list [RUNS] (offscreen by default).
#include <QApplication>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QTableView>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "core/cp932.h"
#include "core/edit.h"
#include "ui/list/record_list.h"
#include "ui/style.h"

namespace {

namespace fs = std::filesystem;
using namespace nemiro;

constexpr int kRecords = 16383;

// Valid canonical records, as a long-kept file holds them.
std::string MakeFile(Kind kind) {
    std::string bytes;
    for (int i = 0; i < kRecords; ++i) {
        // The product is taken before the remainder: i = 20 gives 1900 + 140 % 130 = 1910, month 1
        // + 100 % 12 = 5 and day 1 + 60 % 28 = 5. Days stop at 28, so each date exists in its
        // month, and the dates don't run in order, which leaves the sorts real work.
        const int y = 1900 + i * 7 % 130, m = 1 + i * 5 % 12, d = 1 + i * 3 % 28;
        const std::string text = EncodeCp932("記録その" + std::to_string(i)).bytes;
        // Odd records carry a flag and even ones an empty field, so both forms are in the file.
        const std::string flag = i % 2 ? EncodeCp932("頃").bytes : "";
        Record record;
        switch (kind) {
            case Kind::Memorial:
                record = Anniversary{y, m, d, text};
                break;
            case Kind::Event1:
                // The end month lies three months on and wraps at the year's end: month 5 gives 8,
                // and month 11 gives 1 + 13 % 12 = 2.
                record = YearlyPeriod{m, d, 1 + (m + 2) % 12, d, flag, text};
                break;
            case Kind::Event2:
                record = YearlyDay{m, d, text};
                break;
            case Kind::Sche1:
                record = DatedPeriod{y, m, d, y + 1, m, d, flag, text};
                break;
            case Kind::Sche2:
                record = DatedDay{y, m, d, text};
                break;
        }
        bytes += FormatRecordLine(record) + "\r\n";
    }
    return bytes;
}

// Runs the events until `table` has painted after `action`, and gives the milliseconds.
double TimeUntilPainted(const std::function<QTableView*()>& action) {
    // The clock starts before the action, so building a window or sorting a model counts as well
    // as the painting.
    QElapsedTimer timer;
    timer.start();
    QTableView* table = action();
    table->viewport()->repaint();  // what the event loop would do next, now
    QCoreApplication::processEvents();
    return double(timer.nsecsElapsed()) / 1e6;
}

// Finds the open record list by its object name. Hidden windows are passed over, so a closed one
// that still exists isn't taken; without a visible one the program ends.
QTabWidget* Tabs() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("RecordList") && widget->isVisible()) {
            return widget->findChild<QTabWidget*>("Tabs");
        }
    }
    std::fprintf(stderr, "bench_list: no record list\n");
    std::exit(1);
}

// Goes through the current page, so the answer changes with the selected tab and must be fetched
// again after a switch.
QTableView* TableOf(QTabWidget* tabs) {
    return tabs->currentWidget()->findChild<QTableView*>("Table");
}

// Takes its values by copy, so the caller's order is kept. An even count averages the middle two:
// 1, 2, 4, 8 gives (2 + 4) / 2 = 3. It needs at least one value.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QApplication::setStyle(new ui::Style);  // the program's own
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;

    std::string pattern = (fs::temp_directory_path() / "nemiro-list-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path folder = pattern;
    std::vector<std::string> files;
    for (Kind kind : kAllKinds) {
        files.push_back(MakeFile(kind));
        std::ofstream(DataFilePath(folder, kind), std::ios::binary) << files.back();
    }
    const auto today = [] { return Date{2026, 12, 20}; };

    std::vector<double> open, tabSwitch, sort, textSort, change, save;
    for (int run = 0; run < runs; ++run) {
        open.push_back(TimeUntilPainted([&] {
            ui::OpenRecordList(folder, today);
            return TableOf(Tabs());
        }));
        QTabWidget* tabs = Tabs();
        for (int tab = 1; tab < tabs->count(); ++tab) {
            tabSwitch.push_back(TimeUntilPainted([&] {
                tabs->setCurrentIndex(tab);
                return TableOf(tabs);
            }));
        }
        QTableView* table = TableOf(tabs);  // SCHE2.DAT
        for (int column : {2, 4, 1, 0}) {
            const double ms = TimeUntilPainted([&] {
                table->sortByColumn(column, column == 4 ? Qt::DescendingOrder : Qt::AscendingOrder);
                return table;
            });
            sort.push_back(ms);
            // Texts compare by the Japanese collation, the dearest comparison: on its own too.
            if (column == 4) {
                textSort.push_back(ms);
            }
        }
        // A correction of the first line, then its deletion, each saved and listed again.
        const std::string first = files[4].substr(0, files[4].find('\r'));
        change.push_back(TimeUntilPainted([&] {
            ChangeLines(folder, Kind::Sche2, {{{1, first}, DatedDay{2000, 1, 2, "x"}}});
            QMetaObject::invokeMethod(tabs->currentWidget()->findChild<QObject*>("Reload"),
                                      "click");
            return table;
        }));
        change.push_back(TimeUntilPainted([&] {
            ChangeLines(folder, Kind::Sche2, {{{1, "2000, 1, 2,x"}, std::nullopt}});
            QMetaObject::invokeMethod(tabs->currentWidget()->findChild<QObject*>("Reload"),
                                      "click");
            return table;
        }));
        for (int i = 0; i < 2; ++i) {
            QElapsedTimer timer;
            timer.start();
            ChangeLines(folder, Kind::Sche2,
                        i == 0 ? std::vector<LineChange>{{{1, first}, DatedDay{2000, 1, 2, "x"}}}
                               : std::vector<LineChange>{{{1, "2000, 1, 2,x"}, std::nullopt}});
            save.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        std::ofstream(DataFilePath(folder, Kind::Sche2), std::ios::binary) << files[4];
        QApplication::closeAllWindows();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    fs::remove_all(folder);

    std::printf("record list, five files of %d records, medians of %d runs (ms):\n", kRecords,
                runs);
    std::printf("  open until the first tab is painted   %7.1f  (target 150)\n", Median(open));
    std::printf("  switch to a tab not shown before      %7.1f  (target 100)\n", Median(tabSwitch));
    std::printf("  sort 16,383 rows by a column          %7.1f  (target 100)\n", Median(sort));
    std::printf("    by the text column                  %7.1f\n", Median(textSort));
    std::printf(
        "  correct or delete one record, saved\n"
        "    and listed again                    %7.1f  (target 20)\n",
        Median(change));
    std::printf("    of which the save alone             %7.1f\n", Median(save));
    return 0;
}
