#include <QApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QTranslator>
#include <filesystem>

#include "ui/common.h"
#include "ui/main_window/main_window.h"
#include "ui/style.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setStyle(new nemiro::ui::Style);

    // Every text of the program is Japanese, so Qt's own buttons are too, whatever the locale.
    QTranslator qtTranslation;
    if (qtTranslation.load(QStringLiteral("qtbase_ja"),
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QApplication::installTranslator(&qtTranslation);
    }
    QApplication::setWindowIcon(nemiro::ui::ProgramIcon());

    const std::filesystem::path folder =
        QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString();
    nemiro::ui::OpenMainWindow(folder);
    return QApplication::exec();
}
