#include <QApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QMenuBar>
#include <QProxyStyle>
#include <QTranslator>
#include <filesystem>

#include "ui/common.h"
#include "ui/main_window/main_window.h"

namespace {

// The menu bar's overflow button never shows at the main window's fixed width, but reading Qt's
// own image for it would load every image-format plugin at the start (about 4 ms).
class Style : public QProxyStyle {
public:
    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option,
                       const QWidget* widget) const override {
        if (icon == SP_ToolBarHorizontalExtensionButton && qobject_cast<const QMenuBar*>(widget)) {
            return QIcon();
        }
        return QProxyStyle::standardIcon(icon, option, widget);
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setStyle(new Style);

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
