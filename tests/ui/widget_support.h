#pragma once

#include <QApplication>
#include <QColor>
#include <QLabel>
#include <QList>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <functional>

namespace nemiro::test {

// The contrast of two colours as the accessibility guidelines measure it: 1 to 21.
inline double Contrast(const QColor& a, const QColor& b) {
    auto luminance = [](const QColor& c) {
        auto channel = [](double v) {
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    const double x = luminance(a);
    const double y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// Answers every message box that opens while it lives with `answer`, keeping its text and
// its default button and noting any line of it that the box wraps; `meanwhile` runs before
// the answer.
class MessageAnswerer {
public:
    explicit MessageAnswerer(QMessageBox::StandardButton answer = QMessageBox::Ok,
                             std::function<void()> meanwhile = {}) {
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this, answer, meanwhile] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts << box->text();
                defaults << box->standardButton(box->defaultButton());
                const auto* label = box->findChild<QLabel*>("qt_msgbox_label");
                const int lines = int(box->text().count('\n')) + 1;
                wrapped |= label && label->heightForWidth(label->width()) >
                                        lines * label->fontMetrics().lineSpacing() + 4;
                if (meanwhile) {
                    meanwhile();
                }
                box->done(answer);
            }
        });
        timer_.start(5);
    }
    QStringList texts;
    QList<QMessageBox::StandardButton> defaults;
    bool wrapped = false;

private:
    QTimer timer_;
};

}  // namespace nemiro::test
