#include "ui/style.h"

#include <QMenuBar>
#include <QStyleOption>

namespace nemiro::ui {

namespace {

// A handful in practice; the bound only keeps changes of the desktop's colours from growing
// the list without end.
constexpr size_t kMaxPalettes = 64;

// Copies an option with the shared palette when it is exactly of one of the given types (a
// copy as another type would lose fields); others are passed on as they are.
template <class... Options>
struct CopiedOptions {
    template <class Base, class Draw>
    static void Run(const Base* option, const Style& style, const Draw& draw) {
        if (option == nullptr || !(DrawCopy<Options>(option, style, draw) || ...)) {
            draw(option);
        }
    }

    template <class Option, class Base, class Draw>
    static bool DrawCopy(const Base* option, const Style& style, const Draw& draw) {
        if (option->type != Option::Type || option->version != Option::Version) {
            return false;
        }
        Option copy(*static_cast<const Option*>(option));
        copy.palette = style.SharedPalette(option->palette);
        draw(&copy);
        return true;
    }
};

// The types of the options whose drawings the base style caches: push- and tool-button panels,
// scroll-bar and other arrows, sliders, spin and combo boxes, header sections.
using ComplexOptions = CopiedOptions<QStyleOptionToolButton, QStyleOptionSlider,
                                     QStyleOptionSpinBox, QStyleOptionComboBox>;
using AnyOptions = CopiedOptions<QStyleOption, QStyleOptionButton, QStyleOptionToolButton,
                                 QStyleOptionSlider, QStyleOptionSpinBox, QStyleOptionComboBox,
                                 QStyleOptionHeader, QStyleOptionHeaderV2>;

}  // namespace

QIcon Style::standardIcon(StandardPixmap icon, const QStyleOption* option,
                          const QWidget* widget) const {
    // The menu bar's overflow button never shows at the main window's fixed width, but reading
    // Qt's own image for it would load every image-format plugin at the start (about 4 ms).
    if (icon == SP_ToolBarHorizontalExtensionButton && qobject_cast<const QMenuBar*>(widget)) {
        return QIcon();
    }
    return QProxyStyle::standardIcon(icon, option, widget);
}

void Style::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                          const QWidget* widget) const {
    AnyOptions::Run(option, *this, [&](const QStyleOption* shared) {
        QProxyStyle::drawPrimitive(element, shared, painter, widget);
    });
}

void Style::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                        const QWidget* widget) const {
    AnyOptions::Run(option, *this, [&](const QStyleOption* shared) {
        QProxyStyle::drawControl(element, shared, painter, widget);
    });
}

void Style::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                               QPainter* painter, const QWidget* widget) const {
    ComplexOptions::Run(option, *this, [&](const QStyleOptionComplex* shared) {
        QProxyStyle::drawComplexControl(control, shared, painter, widget);
    });
}

QPalette Style::SharedPalette(const QPalette& palette) const {
    for (const QPalette& known : palettes) {
        // Equal brushes in every group and role; the mask too, in case a style asks for it.
        if (known == palette && known.resolveMask() == palette.resolveMask()) {
            QPalette shared = known;
            shared.setCurrentColorGroup(palette.currentColorGroup());
            return shared;
        }
    }
    if (palettes.size() == kMaxPalettes) {
        palettes.erase(palettes.begin());
    }
    palettes.push_back(palette);
    return palette;
}

}  // namespace nemiro::ui
