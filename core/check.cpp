#include "core/check.h"

#include <algorithm>
#include <span>
#include <vector>

#include "core/calendar.h"
#include "core/cp932.h"

namespace nemiro {

namespace {

std::string Number(int64_t value) {
    return std::to_string(value);
}

// A month outside 1..12 or a day the month does not have; a yearly record's year is a leap
// year, so that 29 February is fine.
std::optional<std::string> CheckDate(std::optional<int64_t> year, int64_t month, int64_t day,
                                     const char* what) {
    if (month < 1 || month > 12) {
        return std::string(what) + "の月 " + Number(month) + " は 1 から 12 の範囲にありません。";
    }
    const int days = DaysInMonth(year.value_or(2000), month);
    if (day < 1 || day > days) {
        const std::string date = (year ? Number(*year) + " 年 " : std::string()) + Number(month) +
                                 " 月 " + Number(day) + " 日";
        return std::string(what) + "の " + date + " はありません。";
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> CheckLine(Kind kind, std::string_view line) {
    if (line.empty()) {
        return std::nullopt;
    }
    const KindInfo& info = InfoOf(kind);
    const std::span<const char* const> names = info.numberNames;
    const size_t needed = info.fields.size();
    const size_t fields = size_t(std::count(line.begin(), line.end(), ',')) + 1;
    if (fields < needed) {
        return "項目が足りません（" + Number(int64_t(needed)) + " 個必要なところ " +
               Number(int64_t(fields)) + " 個）。半角のカンマ「,」で区切ってください。";
    }
    std::vector<int64_t> n;
    size_t start = 0;
    for (const char* name : names) {
        const size_t comma = line.find(',', start);
        const std::string_view field = line.substr(start, comma - start);
        const std::optional<int32_t> value = ParseNumberField(field);
        if (!value) {
            return "「" + std::string(name) + "」が整数ではありません（「" + DecodeCp932(field) +
                   "」）。";
        }
        n.push_back(*value);
        start = comma + 1;
    }

    auto year = [&n](const DateFields& at) {
        return at.year < 0 ? std::nullopt : std::optional<int64_t>(n[size_t(at.year)]);
    };
    const DateFields& from = info.start;
    const DateFields& end = info.end;
    std::optional<std::string> wrong =
        CheckDate(year(from), n[size_t(from.month)], n[size_t(from.day)],
                  info.IsPeriod() ? "開始" : "日付");
    if (!wrong && info.IsPeriod()) {
        wrong = CheckDate(year(end), n[size_t(end.month)], n[size_t(end.day)], "終了");
        // A yearly period whose end comes first runs over the new year.
        if (!wrong && !info.IsYearly() &&
            DateKey(n[size_t(end.year)], n[size_t(end.month)], n[size_t(end.day)]) <
                DateKey(n[size_t(from.year)], n[size_t(from.month)], n[size_t(from.day)])) {
            wrong = "期間の終了日が開始日より前です。";
        }
    }
    if (wrong) {
        return wrong;
    }
    if (const size_t bad = FirstInvalidCp932(line); bad != std::string_view::npos) {
        return Number(int64_t(bad) + 1) +
               " バイト目にシフトJIS（CP932）として読めないバイトがあります。";
    }
    return std::nullopt;
}

bool LooksLikeUtf8(std::string_view bytes) {
    bool beyondAscii = false;
    for (size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        size_t length = lead < 0x80                    ? 1
                        : lead >= 0xC2 && lead <= 0xDF ? 2
                        : lead >= 0xE0 && lead <= 0xEF ? 3
                        : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                       : 0;
        if (length == 0 || i + length > bytes.size()) {
            return false;
        }
        for (size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        beyondAscii |= length > 1;
        i += length;
    }
    // CP932 text beyond ASCII is almost never valid UTF-8: its kana and kanji begin with bytes
    // that UTF-8 only uses inside a character.
    return beyondAscii;
}

}  // namespace nemiro
