// Times Redisplay as the user sees it: from the click on Command2 until the new main window
// is exposed. Usage: bench_redisplay FOLDER (a folder with the data files); prints the median
// in milliseconds of 20 clicks after one warm-up.
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ui/main_window/main_window.h"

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

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_redisplay FOLDER\n");
        return 2;
    }
    nemiro::ui::OpenMainWindow(argv[1]);
    MainWindow* window = WaitForNewWindow();

    std::vector<double> times;
    for (int i = 0; i <= 20; ++i) {
        auto* button = window->findChild<QPushButton*>(QStringLiteral("Command2"));
        if (button == nullptr) {
            std::fprintf(stderr, "bench_redisplay: no Command2\n");
            return 1;
        }
        QElapsedTimer timer;
        timer.start();
        QTest::mouseClick(button, Qt::LeftButton);
        window = WaitForNewWindow();
        if (i > 0) {
            times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        }
    }
    std::sort(times.begin(), times.end());
    std::printf("%.2f\n", (times[9] + times[10]) / 2);
    return 0;
}
