// The yardstick for the startup benchmark: an empty main window of the same toolkit and size.
// With "--label", a line of Japanese text in it shows what the first text drawn costs.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <cstring>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("bare window"));
    window.resize(618, 373);
    if (argc > 1 && std::strcmp(argv[1], "--label") == 0) {
        window.setCentralWidget(new QLabel(QStringLiteral("記 念 日　継 続 中　近　々")));
    }
    window.show();
    return app.exec();
}
