// Figures of the calendar window over the five data files in FOLDER (bench/calendar/run.sh
// writes files of 16,383 records each): opening the window until its grid is painted, beside
// the record list's opening in the same run, and moving to the next and the previous month
// once the window has read them ahead, and to a month it has not. Prints medians in milliseconds;
// passes or fails on nothing. Usage: bench_calendar FOLDER [RUNS] (offscreen by default).
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTableView>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "ui/calendar/calendar_window.h"
#include "ui/list/record_list.h"
#include "ui/style.h"

namespace {

using namespace nemiro;

QWidget* Window(const char* name) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String(name) && widget->isVisible()) {
            return widget;
        }
    }
    std::fprintf(stderr, "bench_calendar: no window %s\n", name);
    std::exit(1);
}

// Runs the events until `action`'s widget has painted, and gives the milliseconds.
double TimeUntilPainted(const std::function<QWidget*()>& action) {
    QElapsedTimer timer;
    timer.start();
    QWidget* widget = action();
    widget->repaint();  // what the event loop would do next, now
    QCoreApplication::processEvents();
    return double(timer.nsecsElapsed()) / 1e6;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// What the window does while the user looks: it reads the neighbouring months ahead.
void Idle() {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 100) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

void CloseAll() {
    QApplication::closeAllWindows();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_calendar FOLDER [RUNS]\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QApplication::setStyle(new ui::Style);  // the program's own
    const std::filesystem::path folder = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 11;
    const auto today = [] { return Date{2026, 12, 20}; };

    std::vector<double> list, open, read, next, previous, unread;
    size_t shown = 0;
    for (int run = 0; run < runs; ++run) {
        list.push_back(TimeUntilPainted([&] {
            ui::OpenRecordList(folder, today);
            return Window("RecordList")->findChild<QTableView*>("Table")->viewport();
        }));
        CloseAll();
        open.push_back(TimeUntilPainted([&] {
            ui::OpenCalendar(folder, today);
            return Window("Calendar")->findChild<QWidget*>("Grid");
        }));
        auto* calendar = static_cast<ui::CalendarWindow*>(Window("Calendar"));
        shown = calendar->Occurrences().occurrences.size();
        QElapsedTimer timer;
        timer.start();
        const Date first = calendar->GridFirst();
        ListOccurrences(folder, first, ui::AddDays(first, 7 * ui::kGridWeeks - 1));
        read.push_back(double(timer.nsecsElapsed()) / 1e6);
        QWidget* grid = calendar->findChild<QWidget*>("Grid");
        const auto press = [&](Qt::Key key) {
            return TimeUntilPainted([&] {
                QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
                QApplication::sendEvent(grid, &event);
                return grid;
            });
        };
        for (auto [key, times] : {std::pair{Qt::Key_PageDown, &next},
                                  {Qt::Key_PageDown, &next},
                                  {Qt::Key_PageUp, &previous},
                                  {Qt::Key_PageUp, &previous}}) {
            Idle();
            times->push_back(press(key));
        }
        // Two at once: the second month on was not read ahead yet.
        Idle();
        press(Qt::Key_PageDown);
        unread.push_back(press(Qt::Key_PageDown));
        CloseAll();
    }

    std::printf(
        "calendar window, medians of %d runs (ms), %zu occurrences in the grid of December 2026:\n",
        runs, shown);
    std::printf("  record list: open until its first tab is painted   %7.1f\n", Median(list));
    std::printf(
        "  calendar: open until its grid is painted           %7.1f  (target %.1f, 1.5x the "
        "list)\n",
        Median(open), 1.5 * Median(list));
    std::printf("    of which ListOccurrences for the grid           %7.1f\n", Median(read));
    std::printf("  calendar: next month, laid out and painted          %7.1f  (target 16)\n",
                Median(next));
    std::printf("  calendar: previous month                           %7.1f  (target 16)\n",
                Median(previous));
    std::printf("  calendar: a month not read ahead (two keys at once) %6.1f\n", Median(unread));
    return 0;
}
