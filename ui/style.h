#pragma once

#include <QPalette>
#include <QProxyStyle>
#include <vector>

namespace nemiro::ui {

// The program's style: the platform's own, with two changes that show nowhere on the screen.
// The base style keeps the images it draws (push buttons, scroll-bar arrows, ...) in the pixmap
// cache under a key that holds the palette's identity, not its colours, and each new window
// resolves new palettes for its widgets; so every Redisplay or dialog would add images equal to
// cached ones until the cache is full. This style hands the base one palette per set of colours.
class Style : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option,
                       const QWidget* widget) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget) const override;

    // The palette of the same colours (and the same colour group) that this style has handed
    // out before, or `palette` itself the first time.
    QPalette SharedPalette(const QPalette& palette) const;

private:
    mutable std::vector<QPalette> palettes;
};

}  // namespace nemiro::ui
