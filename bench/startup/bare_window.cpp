// The yardstick for the startup benchmark: an empty main window of the same toolkit and size.
// With "--label", a line of Japanese text in it shows what the first text drawn costs; with
// "--gothic", the same line in the program's installed fixed-pitch font, named directly: the
// least that showing Japanese text in that font can cost.
#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QMainWindow>
#include <cstring>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("bare window"));
    window.resize(618, 373);
    const bool gothic = argc > 1 && std::strcmp(argv[1], "--gothic") == 0;
    if (gothic || (argc > 1 && std::strcmp(argv[1], "--label") == 0)) {
        auto* label = new QLabel(QStringLiteral("記 念 日　継 続 中　近　々"));
        if (gothic) {
            QFont font(QStringLiteral("IPAGothic"), 12);
            font.setStyleHint(QFont::Monospace);
            font.setFixedPitch(true);
            label->setFont(font);
        }
        window.setCentralWidget(label);
    }
    window.show();
    return app.exec();
}
