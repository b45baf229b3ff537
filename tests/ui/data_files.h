#pragma once

// Data file contents for the widget tests, written as the files hold them.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <string>
#include <string_view>

#include "core/cp932.h"
#include "core/samples.h"

namespace nemiro::test {

inline QByteArray Cp932(const QString& text) {
    const std::string bytes = EncodeCp932(text.toStdString()).bytes;
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Each line in CP932, followed by CR LF.
inline QByteArray Lines(const QStringList& lines) {
    QByteArray bytes;
    for (const QString& line : lines) {
        bytes += Cp932(line) + "\r\n";
    }
    return bytes;
}

inline QByteArray SampleFile(Kind kind) {
    QStringList lines;
    for (std::string_view line : SampleLines(kind)) {
        lines << QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
    }
    return Lines(lines);
}

}  // namespace nemiro::test
