#include "ui/style.h"

#include <QDialog>
#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "ui/info/info_windows.h"
#include "ui/main_window/main_window.h"

using nemiro::Date;
using nemiro::ui::MainWindow;
using nemiro::ui::Style;

namespace {

// Fusion, noting the identity of the palette of every drawing that reaches it.
class Recorder : public QProxyStyle {
public:
    Recorder() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        keys[QStringLiteral("PE%1").arg(element)].insert(option->palette.cacheKey());
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget) const override {
        keys[QStringLiteral("CC%1").arg(control)].insert(option->palette.cacheKey());
        QProxyStyle::drawComplexControl(control, option, painter, widget);
    }

    mutable std::map<QString, std::set<qint64>> keys;
};

// 1996-03-12: the ongoing pane has more lines than it shows, so it has a scroll bar.
const Date kScrollingDay{1996, 3, 12};

}  // namespace

class StyleTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir;

    std::filesystem::path Folder() const { return QFile::encodeName(dir->path()).toStdString(); }

    // The window shown, active and painted once more, as the user first sees it.
    static QImage Shot(QWidget* window) {
        window->show();
        QApplication::setActiveWindow(window);
        if (!QTest::qWaitForWindowActive(window)) {
            return QImage();
        }
        return window->grab().toImage();
    }

private slots:
    void init() {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
    }

    void cleanup() { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))); }

    void sharedPalette_data() {
        QTest::addColumn<QPalette>("second");
        QTest::addColumn<bool>("shared");

        QPalette grey;
        grey.setColor(QPalette::Button, QColor(192, 192, 192));
        QPalette inactive = grey;
        inactive.setCurrentColorGroup(QPalette::Inactive);
        QPalette white;
        white.setColor(QPalette::Button, Qt::white);
        QPalette disabledOnly;
        disabledOnly.setColor(QPalette::Button, QColor(192, 192, 192));
        disabledOnly.setColor(QPalette::Disabled, QPalette::Button, Qt::white);
        QPalette unmarked = grey;
        unmarked.setResolveMask(0);
        QTest::newRow("equal colours, another palette") << grey << true;
        QTest::newRow("another current group") << inactive << true;
        QTest::newRow("another colour") << white << false;
        QTest::newRow("another colour in one group only") << disabledOnly << false;
        QTest::newRow("equal colours, none marked as set") << unmarked << false;
    }

    // The base style's cached images are keyed by the palette's identity, so equal colours
    // must come back as one palette, and only equal colours.
    void sharedPalette() {
        QFETCH(QPalette, second);
        QFETCH(bool, shared);

        const Style style;
        QPalette first;
        first.setColor(QPalette::Button, QColor(192, 192, 192));
        QVERIFY(first.cacheKey() != second.cacheKey());
        const QPalette firstShared = style.SharedPalette(first);
        const QPalette secondShared = style.SharedPalette(second);
        QCOMPARE(firstShared.cacheKey(), first.cacheKey());
        QCOMPARE(secondShared.cacheKey() == firstShared.cacheKey(), shared);
        QCOMPARE(secondShared, second);
        QCOMPARE(secondShared.resolveMask(), second.resolveMask());
        QCOMPARE(secondShared.currentColorGroup(), second.currentColorGroup());
    }

    void redisplayDrawsWithTheFirstWindowsPalettes_data() {
        QTest::addColumn<QString>("element");
        QTest::newRow("push buttons") << QStringLiteral("PE%1").arg(QStyle::PE_PanelButtonCommand);
        QTest::newRow("scroll bar") << QStringLiteral("CC%1").arg(QStyle::CC_ScrollBar);
    }

    // Each Redisplay builds a window with new palettes of the same colours; drawn with new
    // identities, its images would be cached again next to the old ones, for nothing.
    void redisplayDrawsWithTheFirstWindowsPalettes() {
        QFETCH(QString, element);

        auto* recorder = new Recorder;
        QApplication::setStyle(new Style(recorder));
        QPointer<MainWindow> first =
            nemiro::ui::OpenMainWindow(Folder(), [] { return kScrollingDay; });
        QVERIFY(!Shot(first).isNull());
        QVERIFY(first->findChild<QTextEdit*>(QStringLiteral("Continue"))
                    ->verticalScrollBar()
                    ->isVisible());
        const std::set<qint64> firstKeys = recorder->keys[element];
        QVERIFY(!firstKeys.empty());

        recorder->keys.clear();
        first->findChild<QPushButton*>(QStringLiteral("Command2"))->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(first.isNull());
        MainWindow* second = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* window = qobject_cast<MainWindow*>(widget)) {
                second = window;
            }
        }
        QVERIFY(second != nullptr);
        QVERIFY(!Shot(second).isNull());
        const std::set<qint64>& secondKeys = recorder->keys[element];
        QVERIFY(!secondKeys.empty());
        for (qint64 key : secondKeys) {
            QVERIFY2(firstKeys.count(key) == 1, "a palette the first window did not use");
        }
        delete second;
    }

    // The window system gets its copy of a window's icon through the icon's own cache of
    // images, keyed by the icon: a new icon for each window would be a new image each time.
    void windowsShareOneIcon() {
        const MainWindow first(Folder());
        const MainWindow second(Folder());
        QVERIFY(!first.windowIcon().isNull());
        QCOMPARE(second.windowIcon().cacheKey(), first.windowIcon().cacheKey());
        const std::unique_ptr<QDialog> about = nemiro::ui::MakeAboutBox(nullptr);
        QCOMPARE(about->windowIcon().cacheKey(), first.windowIcon().cacheKey());
    }

    void windowsLookAsWithTheBaseStyle_data() {
        QTest::addColumn<std::function<QWidget*(const std::filesystem::path&)>>("make");
        QTest::newRow("main window") << std::function([](const std::filesystem::path& folder) {
            return static_cast<QWidget*>(new MainWindow(folder, [] { return kScrollingDay; }));
        });
        QTest::newRow("about box") << std::function([](const std::filesystem::path&) {
            return static_cast<QWidget*>(nemiro::ui::MakeAboutBox(nullptr).release());
        });
        QTest::newRow("file descriptions") << std::function([](const std::filesystem::path&) {
            return static_cast<QWidget*>(nemiro::ui::MakeFileDescriptions(nullptr).release());
        });
    }

    // Pixel for pixel, so that sharing palettes changes nothing that shows.
    void windowsLookAsWithTheBaseStyle() {
        QFETCH(std::function<QWidget*(const std::filesystem::path&)>, make);

        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        std::unique_ptr<QWidget> plain(make(Folder()));
        const QImage expected = Shot(plain.get());
        QVERIFY(!expected.isNull());
        plain.reset();

        QApplication::setStyle(new Style(QStyleFactory::create(QStringLiteral("Fusion"))));
        // Twice: the second is drawn from the images cached for the first.
        for (int i = 0; i < 2; ++i) {
            std::unique_ptr<QWidget> styled(make(Folder()));
            QCOMPARE(Shot(styled.get()), expected);
        }
    }
};

QTEST_MAIN(StyleTest)
#include "style_test.moc"
