// Times Redisplay as the user sees it: from the click on Command2 until the new main window
// is exposed. Usage: bench_redisplay FOLDER (a folder with the data files); prints the median
// in milliseconds of 20 clicks after one warm-up.
// bench_redisplay --memory FOLDER clicks Redisplay 1,000 times instead and prints the resident
// memory (VmRSS, KiB) after 10, 100, 400 and 1,000 of them, one "CLICKS KIB" line each.
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ui/main_window/main_window.h"
#include "ui/style.h"

namespace {

using nemiro::ui::MainWindow;

// A shown main window not marked as seen before, once exposed.
MainWindow* NewExposedWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* window = qobject_cast<MainWindow*>(widget);
        if (window != nullptr && !window->property("timed").toBool() && window->isVisible() &&
            window->windowHandle() != nullptr && window->windowHandle()->isExposed()) {
            return window;
        }
    }
    return nullptr;
}

MainWindow* WaitForNewWindow() {
    QTimer watchdog;
    watchdog.setSingleShot(true);
    watchdog.start(5000);
    MainWindow* window = nullptr;
    while ((window = NewExposedWindow()) == nullptr) {
        if (!watchdog.isActive()) {
            std::fprintf(stderr, "bench_redisplay: no new main window within 5 s\n");
            std::exit(1);
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    window->setProperty("timed", true);
    return window;
}

// Clicks the window's Command2 and returns the new window, once exposed.
MainWindow* Redisplay(MainWindow* window) {
    auto* button = window->findChild<QPushButton*>(QStringLiteral("Command2"));
    if (button == nullptr) {
        std::fprintf(stderr, "bench_redisplay: no Command2\n");
        std::exit(1);
    }
    QTest::mouseClick(button, Qt::LeftButton);
    return WaitForNewWindow();
}

long ResidentKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// Lets the closed windows go and the new one paint before a figure is read.
void Settle() {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 200) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

int MeasureMemory(MainWindow* window) {
    int clicks = 0;
    for (int checkpoint : {10, 100, 400, 1000}) {
        for (; clicks < checkpoint; ++clicks) {
            window = Redisplay(window);
        }
        Settle();
        std::printf("%d %ld\n", clicks, ResidentKib());
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setStyle(new nemiro::ui::Style);  // as the program does
    const bool memory = argc == 3 && std::strcmp(argv[1], "--memory") == 0;
    if (argc != 2 && !memory) {
        std::fprintf(stderr, "usage: bench_redisplay [--memory] FOLDER\n");
        return 2;
    }
    nemiro::ui::OpenMainWindow(argv[argc - 1]);
    MainWindow* window = WaitForNewWindow();
    if (memory) {
        return MeasureMemory(window);
    }

    std::vector<double> times;
    for (int i = 0; i <= 20; ++i) {
        QElapsedTimer timer;
        timer.start();
        window = Redisplay(window);
        if (i > 0) {
            times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        }
    }
    std::sort(times.begin(), times.end());
    std::printf("%.2f\n", (times[9] + times[10]) / 2);
    return 0;
}
